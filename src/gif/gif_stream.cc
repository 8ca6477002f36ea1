#include "gif/gif_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "platform/interrupt.h"

namespace {

constexpr std::size_t buffer_alignment = 4096;

// A thread's own buffer, given back when the thread ends.
struct ThreadBuffer {
  std::unique_ptr<std::uint8_t[]> owned;
  std::uint8_t* bytes = nullptr;
};

}  // namespace

std::uint8_t* stream_buffer() {
  // The first thread to read takes the static one, every other (the
  // workers of --jobs) its own. Kept out of thread-local storage, which a
  // thread with a small stack has no room for.
  alignas(4096) static std::uint8_t first[stream_buffer_size];
  static std::atomic<bool> first_taken{false};
  thread_local ThreadBuffer mine;
  if (mine.bytes == nullptr) {
    if (!first_taken.exchange(true)) {
      mine.bytes = first;
    } else {
      mine.owned.reset(new std::uint8_t[stream_buffer_size + buffer_alignment]);
      void* at = mine.owned.get();
      std::size_t room = stream_buffer_size + buffer_alignment;
      mine.bytes =
          static_cast<std::uint8_t*>(std::align(buffer_alignment, stream_buffer_size, at, room));
    }
  }
  return mine.bytes;
}

namespace {

// A size of 0 becomes 1, since a read of no bytes would pass for the end of the file.
std::size_t usable_size(std::size_t buffer_size) {
  return std::clamp<std::size_t>(buffer_size, 1, stream_buffer_size);
}

}  // namespace

bool open_stream(GifStream& s, const char* path, std::size_t buffer_size) {
  // This forgets the old handle without closing it, so a stream in use has to be closed first.
  s = GifStream{};
  s.buf = s.store = stream_buffer();
  s.buffer_size = usable_size(buffer_size);
  s.file = file_open_read(path);
  return s.file != no_file;
}

void open_memory(GifStream& s, const std::uint8_t* bytes, std::uint64_t size,
                 std::size_t buffer_size) {
  s = GifStream{};
  s.buf = s.memory = bytes;
  s.memory_size = size;
  s.buffer_size = usable_size(buffer_size);
}

void close_stream(GifStream& s) {
  if (s.file != no_file) file_close(s.file);
  s.file = no_file;
  s.memory = nullptr;
  s.memory_size = 0;
  s.pos = s.len = 0;
  s.at_end = true;
}

bool refill(GifStream& s) {
  if (s.at_end || s.read_failed) {
    s.at_end = true;
    return false;
  }
  interrupt_poll();
  const std::uint64_t next = s.buf_offset + s.len;
  std::size_t got = 0;
  if (s.file != no_file) {
    if (s.reposition) {
      if (!file_seek(s.file, next)) {
        s.read_failed = s.at_end = true;
        return false;
      }
      s.reposition = false;
    }
    const std::size_t want =
        s.short_read > 0 && s.short_read < s.buffer_size ? s.short_read : s.buffer_size;
    s.short_read = 0;
    const std::int64_t n = file_read(s.file, s.store, want);
    if (n < 0) s.read_failed = true;
    got = n > 0 ? static_cast<std::size_t>(n) : 0;
  } else if (next < s.memory_size) {
    got = static_cast<std::size_t>(std::min<std::uint64_t>(s.buffer_size, s.memory_size - next));
    s.buf = s.memory + next;
  }
  if (got == 0) {
    // The last bytes stay in the buffer, so a seek back into them (the
    // GifLite probe's restore) reads nothing again.
    s.at_end = true;
    return false;
  }
  s.buf_offset = next;
  s.pos = 0;
  s.len = got;
  s.bytes_read += got;
  if (s.tap) s.tap(s.tap_context, s.buf, s.len, s.buf_offset);
  if (s.watch_byte >= 0 && s.watch_found < 0) {
    if (const void* hit = std::memchr(s.buf, s.watch_byte, s.len))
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
    // With 5 bytes left in a 13-byte buffer, a skip of 20 goes in steps of 5, 13 and 2.
    if (step > n - done) step = n - done;
    s.pos += static_cast<std::size_t>(step);
    done += step;
  }
  return done;
}

void stream_seek(GifStream& s, std::uint64_t offset) {
  // The window's end counts as inside: pos becomes len and the next read refills. at_end is left
  // as it is, since if set nothing follows this window.
  if (offset >= s.buf_offset && offset <= s.buf_offset + s.len) {
    s.pos = static_cast<std::size_t>(offset - s.buf_offset);
    return;
  }
  s.buf_offset = offset;
  s.pos = s.len = 0;
  s.at_end = false;
  s.reposition = false;
  if (s.file != no_file && !file_seek(s.file, offset)) s.read_failed = s.at_end = true;
}

std::int64_t scan_for_byte(GifStream& s, std::uint8_t value) {
  for (;;) {
    if (s.pos == s.len && !refill(s)) return -1;
    const void* hit = std::memchr(s.buf + s.pos, value, s.len - s.pos);
    if (hit) {
      // With buf_offset 13 and a hit at index 4, pos becomes 5 and the result is 13 + 5 - 1 = 17.
      s.pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - s.buf) + 1;
      return static_cast<std::int64_t>(s.buf_offset + s.pos - 1);
    }
    s.pos = s.len;
  }
}

std::int64_t stream_fill_at(GifStream& s, std::uint64_t offset, std::size_t n) {
  if (s.file == no_file && s.memory == nullptr) {
    s.read_failed = true;  // closed: nothing to read from
    return -1;
  }
  n = std::min(n, s.buffer_size);
  s.buf_offset = offset;
  s.pos = s.len = 0;
  s.at_end = false;
  std::size_t got = 0;
  if (s.file != no_file) {
    // The file's own position stays where the forward reads left it.
    s.reposition = true;
    while (got < n) {
      const std::int64_t r = file_read_at(s.file, s.store + got, n - got, offset + got);
      if (r < 0) {
        // len is still 0 here, so the part that did arrive is counted but never handed out.
        s.bytes_read += got;
        s.read_failed = s.at_end = true;
        return -1;
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
  } else {
    // Clamped so that an offset past the end gives 0 bytes instead of a subtraction that wraps
    // around.
    const std::uint64_t from = std::min(offset, s.memory_size);
    s.buf = s.memory + from;
    got = static_cast<std::size_t>(std::min<std::uint64_t>(n, s.memory_size - from));
  }
  s.len = got;
  s.bytes_read += got;
  return static_cast<std::int64_t>(got);
}
