// What the POSIX services share of the system's calls: the monotonic clock
// and the loop that writes all of a buffer. For the platform's POSIX files.
#pragma once

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

// One read or write moves at most this much, well inside ssize_t.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

// Nanoseconds of a clock that only goes forward.
inline std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Writes the `n` bytes at `data` to `fd`, again after a short write or a
// signal; how many it wrote, fewer than `n` when a write failed (errno
// tells why). Async-signal-safe.
inline std::size_t write_all(int fd, const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const std::size_t part = n - done > max_transfer ? max_transfer : n - done;
    const ssize_t wrote = write(fd, data + done, part);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  return done;
}
