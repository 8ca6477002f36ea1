#include "platform/gathered_lines_posix.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/file_descriptor_posix.h"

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
  // The program's own thread is writing them: a handler leaves them be.
  volatile sig_atomic_t writing = 0;
  std::int64_t oldest_ns = 0;      // when the first gathered line came
  std::int64_t last_write_ns = 0;  // when lines were last written
  bool failed = false;
};

Gathered gathered;

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t done = write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

void write_out() {
  if (gathered.used == 0) return;
  gathered.writing = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!write_all(gathered.fd, gathered.bytes, static_cast<std::size_t>(gathered.used)))
    gathered.failed = true;
  gathered.used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gathered.writing = 0;
  gathered.last_write_ns = now_ns();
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
    ok = write_all(gathered.fd, data, n);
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
  if (gathered.writing || gathered.used == 0 || gathered.fd < 0) return;
  const int saved_errno = errno;
  // Never held up long by a reader that has stopped reading.
  pollfd p{gathered.fd, POLLOUT, 0};
  if (poll(&p, 1, 100) == 1 && (p.revents & POLLOUT) != 0) {
    const ssize_t done = write(gathered.fd, gathered.bytes, static_cast<std::size_t>(gathered.used));
    static_cast<void>(done);
  }
  errno = saved_errno;
}

void gathered_close(FileHandle f) {
  if (f == no_file || f != gathered.owner) return;
  write_out();
  forget();
}
