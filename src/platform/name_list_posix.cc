#include "platform/name_list.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/wait.h"

// A handle is the descriptor, times two, plus one for a descriptor that is
// waited for with poll (a pipe, a FIFO, a terminal) rather than read at once.
namespace {

std::intptr_t handle_of(int fd, bool waits) { return std::intptr_t{fd} * 2 + (waits ? 1 : 0); }
int fd_of(std::intptr_t handle) { return static_cast<int>(handle / 2); }
bool waits(std::intptr_t handle) { return handle % 2 == 1; }

}  // namespace

namespace name_list_system {

std::intptr_t open(const char* path) {
  int fd = STDIN_FILENO;
  if (std::strcmp(path, "-") != 0) {
    // Not blocking: the open of a FIFO would otherwise wait for its writer
    // where the interrupt key cannot reach it; the reads wait with poll.
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    if (fd != STDIN_FILENO) ::close(fd);
    return -1;
  }
  return handle_of(fd, !S_ISREG(st.st_mode));
}

void close(std::intptr_t handle) {
  if (fd_of(handle) != STDIN_FILENO) ::close(fd_of(handle));
}

std::int64_t read(std::intptr_t handle, char* buf, std::size_t n, bool wait) {
  const int fd = fd_of(handle);
  for (;;) {
    if (waits(handle)) {
      // A FIFO that no writer has opened yet is no end: poll waits for one.
      // The wait is a safe point for the interrupt key; a press that came
      // just before poll began is seen when it next looks.
      if (wait) before_wait(Wait::input);
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, wait ? 250 : 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return -1;
      if (ready == 0 && wait) continue;
      if (ready == 0) return would_wait;
    }
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait) return would_wait;
      continue;
    }
    return -1;
  }
}

}  // namespace name_list_system
