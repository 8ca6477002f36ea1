#include "gif/trailing.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "gif/failures.h"
#include "platform/interrupt.h"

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

std::int64_t find_last_byte(const std::uint8_t* p, std::size_t n, std::uint8_t value) {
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
    if (holds(w[0], pattern) | holds(w[1], pattern) | holds(w[2], pattern) | holds(w[3], pattern)) {
      for (std::size_t j = i; j > i - 32; --j)
        if (p[j - 1] == value) return static_cast<std::int64_t>(j - 1);
    }
    i -= 32;
  }
  return -1;
#endif
}

namespace {

// The offset of the last ';' before `end` into `at`, or -1: read backwards
// a buffer at a time. The stream's buffer is taken for it, with the stream
// then standing where the bytes read last came from. False when a read
// fails: bytes never read must not count as excess.
bool last_trailer_before(GifStream& s, std::uint64_t end, std::int64_t& at) {
  at = -1;
  std::uint64_t hi = end;
  while (hi > 0) {
    interrupt_poll();
    const std::uint64_t lo = hi > s.buffer_size ? hi - s.buffer_size : 0;
    const std::int64_t got = stream_fill_at(s, lo, static_cast<std::size_t>(hi - lo));
    if (got < 0) return false;
    const std::int64_t hit = find_last_byte(s.buf, static_cast<std::size_t>(got), ';');
    if (hit >= 0) {
      at = static_cast<std::int64_t>(lo) + hit;
      return true;
    }
    hi = lo;
  }
  return true;
}

// No trailer byte at all: nothing counts as excess.
std::uint64_t kept_from(std::int64_t at, std::uint64_t size) {
  return at >= 0 ? static_cast<std::uint64_t>(at) + 1 : size;
}

}  // namespace

bool kept_length(GifStream& s, std::uint64_t size, std::uint64_t& kept) {
  std::int64_t at = -1;
  if (!last_trailer_before(s, size, at)) return false;
  kept = kept_from(at, size);
  return true;
}

namespace {

// kept_length, starting with the file's last bytes where the stream still
// holds them (after a walk to the end, or a header read of a small file), so
// that they are not read again.
bool kept_length_after_reading(GifStream& s, std::uint64_t size, std::uint64_t& kept) {
  if (s.read_failed) return false;
  if (s.len == 0 || s.buf_offset + s.len != size) return kept_length(s, size, kept);
  const std::int64_t in_buffer = find_last_byte(s.buf, s.len, ';');
  if (in_buffer >= 0) {
    kept = s.buf_offset + static_cast<std::uint64_t>(in_buffer) + 1;
    return true;
  }
  std::int64_t at = -1;
  if (!last_trailer_before(s, s.buf_offset, at)) return false;
  kept = kept_from(at, size);
  return true;
}

// The times given back after the cut. A server that timed out or a file
// system that was busy may take them a moment later.
bool restore_times(FileHandle u, const FileStamp& stamp) {
  for (const int wait_ms : {0, 10, 100}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    if (file_set_stamp(u, stamp)) return true;
  }
  return false;
}

enum class Cut { refused, made, date_lost };

// Cuts the file at `kept`, but only when the file open for update is the one
// inspected, untouched since it was found, with the ';' before the cut where
// it was found, and when its times can be given back.
Cut cut_excess(const FileReport& r, std::uint64_t kept, CheckHooks& hooks) {
  FileHandle u = file_open_update(r.open_path.c_str());
  if (u == no_file) return Cut::refused;
  std::uint8_t before_cut = 0;
  FileIdentity now;
  // The status is asked after the read, so nothing the check does lies
  // between it and the cut but the test of the times, which sets the file's
  // own times: a file the user may write but does not own refuses it.
  const bool as_found = file_read_at(u, &before_cut, 1, kept - 1) == 1 && before_cut == ';' &&
                        file_identity(u, now) && file_unchanged(r.found, now) &&
                        now.size == r.file_size && file_set_stamp(u, r.stamp);
  Cut cut = Cut::refused;
  if (as_found) {
    // An interrupt cannot leave the file cut with a new date: the run holds
    // the signals from here until the times are back, or, when they cannot
    // be given back, until it has told so.
    hooks.cut_begins();
    if (file_truncate(u, kept)) cut = restore_times(u, r.stamp) ? Cut::made : Cut::date_lost;
    hooks.cut_ended(cut == Cut::date_lost);
  }
  file_close(u);
  return cut;
}

}  // namespace

Failure measure_excess(GifStream& s, FileReport& r, const CheckOptions& o) {
  r.trimmed = false;
  std::uint64_t kept = 0;
  // A GIF that ends at its first trailer (--after-trailer=cut) keeps just
  // that much; the design's walk keeps up to its last ';'.
  const bool at_first_trailer =
      o.after_trailer == CheckOptions::AfterTrailer::cut && r.gif_end != 0;
  if (at_first_trailer) kept = r.gif_end;
  const bool measured = at_first_trailer || kept_length_after_reading(s, r.file_size, kept);
  close_stream(s);
  if (!measured) return Failure::could_not_open;
  r.image_size = kept;
  return Failure::none;
}

Failure trim_excess(FileReport& r, const CheckOptions& o, CheckHooks& hooks) {
  if (!o.trim || r.image_size >= r.file_size) return Failure::none;
  const Cut cut = cut_excess(r, r.image_size, hooks);
  r.trimmed = cut != Cut::refused;
  if (cut == Cut::refused) return Failure::could_not_open_update;
  if (cut == Cut::date_lost) return Failure::date_not_restored;
  return Failure::none;
}

Failure measure_and_trim(GifStream& s, FileReport& r, const CheckOptions& o, CheckHooks& hooks) {
  const Failure f = measure_excess(s, r, o);
  return f != Failure::none ? f : trim_excess(r, o, hooks);
}
