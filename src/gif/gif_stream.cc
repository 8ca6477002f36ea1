#include "gif/gif_stream.h"

#include <cstring>

#include "platform/interrupt.h"

GifStream gif_stream;

std::uint8_t* stream_buffer() {
  alignas(4096) static std::uint8_t buffer[stream_buffer_size];
  return buffer;
}

bool open_stream(GifStream& s, const char* path) {
  s = GifStream{};
  s.buf = stream_buffer();
  s.file = file_open_read(path);
  return s.file != no_file;
}

void close_stream(GifStream& s) {
  if (s.file != no_file) file_close(s.file);
  s.file = no_file;
  s.pos = s.len = 0;
  s.at_end = true;
}

bool refill(GifStream& s) {
  if (s.at_end || s.read_failed || s.file == no_file) {
    s.at_end = true;
    return false;
  }
  interrupt_poll();
  std::int64_t got = file_read(s.file, stream_buffer(), stream_buffer_size);
  if (got <= 0) {
    if (got < 0) s.read_failed = true;
    // The last bytes stay in the buffer, so a seek back into them (the
    // GifLite probe's restore) reads nothing again.
    s.at_end = true;
    return false;
  }
  s.buf_offset += s.len;
  s.pos = 0;
  s.len = static_cast<std::size_t>(got);
  if (s.watching && s.watch_found < 0) {
    const void* hit = std::memchr(s.buf, s.watch_byte, s.len);
    if (hit)
      s.watch_found = static_cast<std::int64_t>(
          s.buf_offset + static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - s.buf));
  }
  return true;
}

std::uint64_t skip_bytes_slow(GifStream& s, std::uint64_t n) {
  std::uint64_t done = 0;
  while (done < n) {
    if (s.pos == s.len && !refill(s)) break;
    std::uint64_t step = s.len - s.pos;
    if (step > n - done) step = n - done;
    s.pos += static_cast<std::size_t>(step);
    done += step;
  }
  return done;
}

void stream_seek(GifStream& s, std::uint64_t offset) {
  if (offset >= s.buf_offset && offset <= s.buf_offset + s.len) {
    s.pos = static_cast<std::size_t>(offset - s.buf_offset);
    return;
  }
  s.buf_offset = offset;
  s.pos = s.len = 0;
  s.at_end = s.file == no_file;
  if (!s.at_end && !file_seek(s.file, offset)) s.read_failed = s.at_end = true;
}

std::int64_t scan_for_byte(GifStream& s, std::uint8_t value) {
  for (;;) {
    if (s.pos == s.len && !refill(s)) return -1;
    const void* hit = std::memchr(s.buf + s.pos, value, s.len - s.pos);
    if (hit) {
      s.pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - s.buf) + 1;
      return static_cast<std::int64_t>(s.buf_offset + s.pos - 1);
    }
    s.pos = s.len;
  }
}
