#include "gif/trailing.h"

#include <cstring>

#include "gif/failures.h"
#include "platform/interrupt.h"
#include "report/console_rules.h"
#include "run/quit.h"

#if !defined(__GLIBC__)
namespace {

constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = 0x8080808080808080ull;

// Non-zero when one of the eight bytes of `w` equals the byte in `pattern`.
inline std::uint64_t holds(std::uint64_t w, std::uint64_t pattern) {
  std::uint64_t x = w ^ pattern;
  return (x - ones) & ~x & highs;
}

}  // namespace
#endif

std::int64_t find_last_byte(const std::uint8_t* p, std::size_t n,
                            std::uint8_t value) {
#if defined(__GLIBC__)
  // The C library's search is vectorised for the processor it runs on.
  if (n == 0) return -1;
  const void* hit = memrchr(p, value, n);
  return hit ? static_cast<const std::uint8_t*>(hit) - p : -1;
#else
  std::size_t i = n;
  while (i % 32 != 0) {
    --i;
    if (p[i] == value) return static_cast<std::int64_t>(i);
  }
  const std::uint64_t pattern = ones * value;
  while (i >= 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i - 32, 32);
    if (holds(w[0], pattern) | holds(w[1], pattern) | holds(w[2], pattern) |
        holds(w[3], pattern)) {
      for (std::size_t j = i; j > i - 32; --j)
        if (p[j - 1] == value) return static_cast<std::int64_t>(j - 1);
    }
    i -= 32;
  }
  return -1;
#endif
}

namespace {

// The offset of the last ';' before `end`, or -1: read backwards in large
// blocks.
std::int64_t last_trailer_before(FileHandle f, std::uint64_t end) {
  std::uint8_t* buf = stream_buffer();
  std::uint64_t hi = end;
  while (hi > 0) {
    interrupt_poll();
    std::uint64_t lo = hi > stream_buffer_size ? hi - stream_buffer_size : 0;
    std::int64_t got = file_read_at(f, buf, static_cast<std::size_t>(hi - lo), lo);
    if (got > 0) {
      std::int64_t at = find_last_byte(buf, static_cast<std::size_t>(got), ';');
      if (at >= 0) return static_cast<std::int64_t>(lo) + at;
    }
    hi = lo;
  }
  return -1;
}

}  // namespace

std::uint64_t kept_length(FileHandle f, std::uint64_t size) {
  const std::int64_t at = last_trailer_before(f, size);
  // No trailer byte at all: nothing counts as excess.
  return at >= 0 ? static_cast<std::uint64_t>(at) + 1 : size;
}

namespace {

// kept_length, starting with the file's last bytes where the stream still
// holds them (after a walk to the end, or a header read of a small file), so
// that they are not read again.
std::uint64_t kept_length_after_reading(const GifStream& s, std::uint64_t size) {
  if (s.file == no_file || s.len == 0 || s.buf_offset + s.len != size)
    return kept_length(s.file, size);
  const std::int64_t in_buffer = find_last_byte(s.buf, s.len, ';');
  if (in_buffer >= 0) return s.buf_offset + static_cast<std::uint64_t>(in_buffer) + 1;
  const std::int64_t at = last_trailer_before(s.file, s.buf_offset);
  return at >= 0 ? static_cast<std::uint64_t>(at) + 1 : size;
}

}  // namespace

void measure_and_trim(GifStream& s, FileReport& r, const CheckOptions& o) {
  r.trimmed = false;
  std::uint64_t kept = kept_length_after_reading(s, r.file_size);
  if (o.trim && kept < r.file_size) {
    FileIdentity inspected;
    bool known = file_identity(s.file, inspected);
    close_stream(s);
    FileHandle u = file_open_update(r.open_path.c_str());
    if (u == no_file) {
      report_failure(failure_message(Failure::could_not_open_update, r.path),
                     failure_log_line(Failure::could_not_open_update, r.path));
      if (!o.batch) quit(255);
    } else {
      // Cut only the file that was inspected, at the size it was found with.
      FileIdentity now;
      if (known && file_identity(u, now) && now.device == inspected.device &&
          now.inode == inspected.inode && now.size == r.file_size &&
          file_truncate(u, kept)) {
        r.trimmed = true;
        file_set_stamp(u, r.stamp);
      }
      file_close(u);
    }
  }
  r.image_size = kept;
  close_stream(s);
}
