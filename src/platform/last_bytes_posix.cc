#include "platform/last_bytes_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

struct Pipe {
  volatile sig_atomic_t fd = -1;
  bool socket = false;
  // The bytes set, for a handler that finds no write under way.
  const char* volatile last = nullptr;
  volatile std::size_t last_size = 0;
  // The program's own thread is writing `flight`: a handler writes the part
  // not yet done.
  volatile sig_atomic_t writing = 0;
  const char* volatile flight = nullptr;
  volatile std::size_t flight_size = 0, flight_done = 0;
};

Pipe pipe_out;

// The signals that end the run are let in only while the program's own
// thread waits for room in the pipe.
sigset_t block_ending_signals() {
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
  sigprocmask(SIG_BLOCK, &ending, &before);
  return before;
}

void restore_signals(const sigset_t& before) { sigprocmask(SIG_SETMASK, &before, nullptr); }

// What of `n` bytes one write takes without waiting, once poll has said
// there is room: PIPE_BUF bytes, for which room is there, or all of a
// longer line when the pipe is empty (one write keeps it apart from other
// writers' lines). A socket's room is far larger than a line.
std::size_t part_that_fits(int fd, std::size_t n) {
  if (n <= PIPE_BUF || pipe_out.socket) return n;
#ifdef F_GETPIPE_SZ
  int queued = 0;
  const int size = fcntl(fd, F_GETPIPE_SZ);
  if (size > 0 && static_cast<std::size_t>(size) >= n && ioctl(fd, FIONREAD, &queued) == 0 &&
      queued == 0)
    return n;
#endif
  return PIPE_BUF;
}

// With the ending signals blocked (`before`: the mask to wait under), so
// that a signal never waits on a reader that has stopped.
bool write_in_flight(int fd, const char* p, std::size_t n, const sigset_t& before) {
  pipe_out.flight = p;
  pipe_out.flight_size = n;
  pipe_out.flight_done = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pipe_out.writing = 1;
  bool ok = true;
  while (pipe_out.flight_done < n) {
    pollfd ready{fd, POLLOUT, 0};
    const int polled = ppoll(&ready, 1, nullptr, &before);
    if (polled < 0 && errno == EINTR) continue;
    const std::size_t done = pipe_out.flight_done;
    const ssize_t wrote = polled < 0 ? -1 : write(fd, p + done, part_that_fits(fd, n - done));
    if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (wrote <= 0) {
      ok = false;
      break;
    }
    pipe_out.flight_done = done + static_cast<std::size_t>(wrote);
  }
  pipe_out.writing = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return ok;
}

// What the reader has yet to take: while it shrinks, the reader reads.
int queued_bytes(int fd) {
  int queued = 0;
  return ioctl(fd, pipe_out.socket ? TIOCOUTQ : FIONREAD, &queued) == 0 ? queued : -1;
}

// From a handler: `n` bytes at `p`, however slowly the reader takes them,
// but no longer than a tenth of a second once it takes nothing.
void write_at_signal(int fd, const char* p, std::size_t n) {
  int queued = queued_bytes(fd);
  while (n > 0) {
    pollfd ready{fd, POLLOUT, 0};
    const int polled = poll(&ready, 1, 100);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return;
    if (polled == 0) {
      const int now = queued_bytes(fd);
      if (now < 0 || queued < 0 || now >= queued) return;
      queued = now;
      continue;
    }
    const ssize_t wrote = write(fd, p, std::min<std::size_t>(n, PIPE_BUF));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    p += wrote;
    n -= static_cast<std::size_t>(wrote);
    queued = queued_bytes(fd);
  }
}

}  // namespace

void last_bytes_pipe(int fd, bool socket) {
  pipe_out.fd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pipe_out.last_size = 0;
  pipe_out.last = nullptr;
  pipe_out.socket = socket;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pipe_out.fd = fd;
}

void last_bytes_set(const char* data, std::size_t n) {
  // The bytes before the end are in place before the end moves past them.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (data != pipe_out.last) {
    pipe_out.last_size = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pipe_out.last = data;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  pipe_out.last_size = n;
}

bool last_bytes_write(const char* p, std::size_t n) {
  const sigset_t before = block_ending_signals();
  const bool ok = write_in_flight(pipe_out.fd, p, n, before);
  pipe_out.last_size = 0;
  restore_signals(before);
  return ok;
}

void last_bytes_at_signal() {
  const int fd = pipe_out.fd;
  if (fd < 0) return;
  const int saved_errno = errno;
  if (pipe_out.writing) {
    const std::size_t done = pipe_out.flight_done;
    write_at_signal(fd, pipe_out.flight + done, pipe_out.flight_size - done);
  } else if (pipe_out.last_size != 0) {
    write_at_signal(fd, pipe_out.last, pipe_out.last_size);
  }
  errno = saved_errno;
}
