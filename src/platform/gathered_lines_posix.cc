#include "platform/gathered_lines_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/file_descriptor_posix.h"
#include "platform/io_posix.h"

namespace {

// A write of up to PIPE_BUF bytes reaches a pipe whole, never mixed with
// another writer's: runs that share one pipe still never mix inside a line.
constexpr std::size_t gather_limit = PIPE_BUF;
// How long a line may wait for the ones after it.
constexpr std::int64_t gather_delay_ns = 100'000'000;

struct Gathered {
  FileHandle owner = no_file;
  volatile sig_atomic_t fd = -1;
  char bytes[gather_limit];
  // How much of `bytes` is whole lines. It grows only once a line is in
  // place, so that a signal's handler finds whole lines before it.
  volatile sig_atomic_t used = 0;
  // The program's own thread is writing `flight` (the gathered lines, or
  // a line too long to gather): a handler writes the part not yet done.
  volatile sig_atomic_t writing = 0;
  const char* volatile flight = nullptr;
  volatile std::size_t flight_size = 0, flight_done = 0;
  bool socket = false;
  std::int64_t oldest_ns = 0;      // when the first gathered line came
  std::int64_t last_write_ns = 0;  // when lines were last written
  bool failed = false;
};

Gathered gathered;

// The signals that end the run are let in only while the program's own
// thread waits for room in the pipe: their handler then finds in `flight`
// exactly what is not yet written, and writes it, never a part twice.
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
  if (n <= PIPE_BUF || gathered.socket) return n;
#ifdef F_GETPIPE_SZ
  int queued = 0;
  const int size = fcntl(fd, F_GETPIPE_SZ);
  if (size > 0 && static_cast<std::size_t>(size) >= n && ioctl(fd, FIONREAD, &queued) == 0 && queued == 0)
    return n;
#endif
  return PIPE_BUF;
}

// With the ending signals blocked (`before`: the mask to wait under), so
// that a signal never waits on a reader that has stopped.
bool write_in_flight(int fd, const char* p, std::size_t n, const sigset_t& before) {
  gathered.flight = p;
  gathered.flight_size = n;
  gathered.flight_done = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gathered.writing = 1;
  bool ok = true;
  while (gathered.flight_done < n) {
    pollfd ready{fd, POLLOUT, 0};
    const int polled = ppoll(&ready, 1, nullptr, &before);
    if (polled < 0 && errno == EINTR) continue;
    const std::size_t done = gathered.flight_done;
    const ssize_t wrote = polled < 0 ? -1 : write(fd, p + done, part_that_fits(fd, n - done));
    if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (wrote <= 0) {
      ok = false;
      break;
    }
    gathered.flight_done = done + static_cast<std::size_t>(wrote);
  }
  gathered.writing = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return ok;
}

void write_out() {
  if (gathered.used == 0) return;
  const sigset_t before = block_ending_signals();
  if (!write_in_flight(gathered.fd, gathered.bytes, static_cast<std::size_t>(gathered.used), before))
    gathered.failed = true;
  gathered.used = 0;
  restore_signals(before);
  gathered.last_write_ns = now_ns();
}

// What the reader has yet to take: while it shrinks, the reader reads.
int queued_bytes(int fd) {
  int queued = 0;
  return ioctl(fd, gathered.socket ? TIOCOUTQ : FIONREAD, &queued) == 0 ? queued : -1;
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

void forget() {
  gathered.owner = no_file;
  gathered.fd = -1;
  gathered.used = 0;
  gathered.failed = false;
  gathered.last_write_ns = 0;
}

}  // namespace

void file_gather_lines(FileHandle f) {
  struct stat st {};
  const int fd = file_descriptor(f);
  // A regular file or a terminal wakes no reader for each write.
  if (fd < 0 || fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
  gathered_close(gathered.owner);
  gathered.owner = f;
  gathered.socket = S_ISSOCK(st.st_mode);
  gathered.fd = fd;
}

bool file_flush(FileHandle f) {
  if (f == no_file || f != gathered.owner) return true;
  write_out();
  return !gathered.failed;
}

bool gathered_write(FileHandle f, const char* data, std::size_t n, bool& ok) {
  if (f == no_file || f != gathered.owner) return false;
  const std::size_t used = static_cast<std::size_t>(gathered.used);
  if (used + n > gather_limit) write_out();
  if (gathered.failed) {
    ok = false;
    return true;
  }
  if (n > gather_limit) {
    // Too long to share a write.
    const sigset_t before = block_ending_signals();
    ok = write_in_flight(gathered.fd, data, n, before);
    restore_signals(before);
    gathered.failed = !ok;
    gathered.last_write_ns = now_ns();
    return true;
  }
  const bool first = gathered.used == 0;
  std::memcpy(gathered.bytes + gathered.used, data, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gathered.used = gathered.used + static_cast<sig_atomic_t>(n);
  const std::int64_t now = now_ns();
  if (first) gathered.oldest_ns = now;
  // Lines that come slowly go at once; when they come fast, the first
  // waits no longer than its time.
  if (now - (first ? gathered.last_write_ns : gathered.oldest_ns) >= gather_delay_ns) write_out();
  ok = !gathered.failed;
  return true;
}

void gathered_write_out() { write_out(); }

void gathered_write_out_if_due() {
  if (gathered.used != 0 && now_ns() - gathered.oldest_ns >= gather_delay_ns) write_out();
}

void gathered_write_out_at_signal() {
  if (gathered.fd < 0) return;
  const int saved_errno = errno;
  if (gathered.writing) {
    const std::size_t done = gathered.flight_done;
    write_at_signal(gathered.fd, gathered.flight + done, gathered.flight_size - done);
  } else if (gathered.used != 0) {
    write_at_signal(gathered.fd, gathered.bytes, static_cast<std::size_t>(gathered.used));
  }
  errno = saved_errno;
}

void gathered_close(FileHandle f) {
  if (f == no_file || f != gathered.owner) return;
  write_out();
  forget();
}
