// The forward reader of a GIF file, or of bytes in memory: a byte read is a
// step inside a buffer, refilled a buffer's size at a time. Reads give
// 0..255, or -1 at the end and on every read after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

struct GifStream {
  // The bytes at hand: buf[0..len) are the source's bytes from buf_offset.
  const std::uint8_t* buf = nullptr;
  std::size_t pos = 0;           // next byte in buf
  std::size_t len = 0;           // bytes in buf
  std::uint64_t buf_offset = 0;  // source offset of buf[0]
  bool at_end = false;
  // A read failed: what follows reads as the end of the file, but the check
  // must not take it for one.
  bool read_failed = false;

  // The source: an open file, or (with no file) memory[0..memory_size),
  // which buf then points into.
  FileHandle file = no_file;
  const std::uint8_t* memory = nullptr;
  std::uint64_t memory_size = 0;
  // A file is read into `store`; a read takes at most buffer_size bytes.
  std::uint8_t* store = nullptr;
  std::size_t buffer_size = 0;
  // The file's own position is not buf_offset + len (after stream_fill_at):
  // the next refill goes there first.
  bool reposition = false;
  // When set, the next refill of a file reads at most this many bytes: after
  // a jump over bytes checked elsewhere, only the few that follow are
  // wanted at once.
  std::size_t short_read = 0;
  // Every byte the source gave, over all reads (a byte read twice counts
  // twice).
  std::uint64_t bytes_read = 0;
  // While watch_byte holds a byte value, each refill looks for it in what it
  // brings in, and watch_found becomes the offset of the first one (-1 while
  // none): a search can so ride along with another stage's reading instead
  // of reading the bytes again.
  int watch_byte = -1;
  std::int64_t watch_found = -1;
  // While `tap` is set, each refill gives it what it brings in, with the
  // offset of its first byte: a scan of raw bytes rides along too.
  void (*tap)(void* context, const std::uint8_t* bytes, std::size_t size,
              std::uint64_t offset) = nullptr;
  void* tap_context = nullptr;
};

// The buffer files are read into, allocated once (only one file is open at a
// time), and the most a stream takes at a time: the block walker's records
// of a buffer are sized for it.
constexpr std::size_t stream_buffer_size = 256 * 1024;
std::uint8_t* stream_buffer();

// Opens a file, or bytes in memory (which must outlive the stream), to be
// read buffer_size bytes at a time (1 to stream_buffer_size; outside that,
// the nearest).
bool open_stream(GifStream& s, const char* path, std::size_t buffer_size = stream_buffer_size);
void open_memory(GifStream& s, const std::uint8_t* bytes, std::uint64_t size,
                 std::size_t buffer_size = stream_buffer_size);
void close_stream(GifStream& s);

// Refills the buffer; false at the end, and on a read error, which also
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
  return static_cast<std::uint16_t>((static_cast<unsigned>(hi) << 8) | static_cast<unsigned>(lo));
}

// The offset of the next byte a read would give.
inline std::uint64_t stream_tell(const GifStream& s) { return s.buf_offset + s.pos; }

// Moves to an absolute offset; inside the buffer nothing is read again.
void stream_seek(GifStream& s, std::uint64_t offset);

// Offset of the first byte `value` from the current position on, with the
// stream left just after it; -1 (stream at end) when there is none.
std::int64_t scan_for_byte(GifStream& s, std::uint8_t value);

// Puts the n bytes at `offset` (n at most buffer_size) in the buffer, in as
// many reads as it takes, and the stream at `offset`, from where it reads on
// as from a seek: the one way to read at random through the stream's buffer.
// Returns how many were there (fewer only where the source ends), or -1 when
// a read fails, which sets read_failed.
std::int64_t stream_fill_at(GifStream& s, std::uint64_t offset, std::size_t n);
