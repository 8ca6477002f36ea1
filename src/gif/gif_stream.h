// The forward reader of a GIF file: one large buffer, allocated once, so a
// byte read is a step inside memory. Reads give 0..255, or -1 at end of file
// and on every read after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gif/failures.h"
#include "platform/file.h"

struct GifStream {
  FileHandle file = no_file;
  const std::uint8_t* buf = nullptr;
  std::size_t pos = 0;  // next byte in buf
  std::size_t len = 0;  // bytes in buf
  std::uint64_t buf_offset = 0;  // file offset of buf[0]
  bool at_end = false;
  // A read failed: what follows reads as the end of the file, but the check
  // must not take it for one.
  bool read_failed = false;

  // While set, each refill looks for `watch_byte` in what it read, and
  // `watch_found` becomes the offset of the first one (-1 while none).
  bool watching = false;
  std::uint8_t watch_byte = 0;
  std::int64_t watch_found = -1;

  // A block walk made ahead of its turn, while the GifLite probe watched
  // the bytes go by, so that a file is read once; its rows and result are
  // kept until the walk's turn comes (walker.cc).
  enum class EarlyWalk { none, recording, recorded, abandoned };
  EarlyWalk early_walk = EarlyWalk::none;
  Failure early_failure = Failure::none;
};

extern GifStream gif_stream;

// The buffer every stage shares (only one file is open at a time).
constexpr std::size_t stream_buffer_size = 256 * 1024;
std::uint8_t* stream_buffer();

bool open_stream(GifStream& s, const char* path);
void close_stream(GifStream& s);

// Refills the buffer; false at end of file, and on a read error, which also
// sets read_failed for good. A safe point of the interrupt key.
bool refill(GifStream& s);

inline int read_byte(GifStream& s) {
  if (s.pos < s.len) return s.buf[s.pos++];
  if (!refill(s)) return -1;
  return s.buf[s.pos++];
}

// Passes over n bytes, as n byte reads would; returns how many were there.
std::uint64_t skip_bytes_slow(GifStream& s, std::uint64_t n);
inline std::uint64_t skip_bytes(GifStream& s, std::uint64_t n) {
  if (n <= s.len - s.pos) {
    s.pos += static_cast<std::size_t>(n);
    return n;
  }
  return skip_bytes_slow(s, n);
}

// The 16-bit little-endian value of two byte reads, computed on the values as
// read: -1 has every bit set.
inline std::uint16_t read_word_le(GifStream& s) {
  int lo = read_byte(s);
  int hi = read_byte(s);
  return static_cast<std::uint16_t>((static_cast<unsigned>(hi) << 8) |
                                    static_cast<unsigned>(lo));
}

// The offset of the next byte a read would give.
inline std::uint64_t stream_tell(const GifStream& s) {
  return s.buf_offset + s.pos;
}

// Moves to an absolute offset; inside the buffer nothing is read again.
void stream_seek(GifStream& s, std::uint64_t offset);

// Offset of the first byte `value` from the current position on, with the
// stream left just after it; -1 (stream at end) when there is none.
std::int64_t scan_for_byte(GifStream& s, std::uint8_t value);
