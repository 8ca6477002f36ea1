#include "gif/walker.h"

#include <cstring>

#include "report/console_rules.h"

namespace {

// Below this many bytes left in the buffer a second walk is not worth its
// start.
constexpr std::size_t guess_threshold = 8192;

// One bit per buffer offset: where the guessing walk has been.
std::uint64_t visited[stream_buffer_size / 64 + 1];

inline bool was_visited(std::size_t at) {
  return (visited[at >> 6] >> (at & 63)) & 1;
}
inline void visit(std::size_t at) {
  visited[at >> 6] |= std::uint64_t{1} << (at & 63);
}
void forget_visits(std::size_t from, std::size_t to) {
  std::memset(visited + (from >> 6), 0,
              ((to >> 6) - (from >> 6) + 1) * sizeof visited[0]);
}

// Passes over the whole sub-blocks in b[at..len): returns the offset of the
// first length byte that is zero or whose sub-block does not end inside the
// buffer, or len. The same as reading each length and skipping its bytes.
//
// Each length says where the next one is, so a plain walk is a chain of
// dependent loads that leaves the processor idle. A second walk therefore
// starts halfway, on a guess, and runs beside the true one marking where it
// has been. Offsets alone decide the walk, so once the true walk reaches an
// offset the guess visited, both go the same way from there and the true walk
// can jump to where the guess has got to. A guess that never meets it only
// costs the time it ran alongside.
std::size_t pass_whole_sub_blocks(const std::uint8_t* b, std::size_t at,
                                  std::size_t len) {
  while (len - at > guess_threshold) {
    const std::size_t guess_start = at + (len - at) / 2;
    std::size_t guess = guess_start;
    bool guessing = true;
    for (;;) {
      const unsigned length = b[at];
      const std::size_t next = at + 1 + length;
      if (length == 0 || next >= len) {
        forget_visits(guess_start, guess);
        return length == 0 || next > len ? at : len;
      }
      if (was_visited(at)) break;
      at = next;
      if (guessing) {
        visit(guess);
        const unsigned guess_length = b[guess];
        const std::size_t guess_next = guess + 1 + guess_length;
        if (guess_length == 0 || guess_next >= len)
          guessing = false;  // the true walk stops here too, if it comes
        else
          guess = guess_next;
      }
    }
    forget_visits(guess_start, guess);
    at = guess;
  }
  while (at < len) {
    const unsigned length = b[at];
    const std::size_t next = at + 1 + length;
    if (length == 0 || next > len) return at;
    at = next;
  }
  return len;
}

// A run of data sub-blocks up to its zero length byte.
bool walk_sub_blocks(GifStream& s, Failure& fail, Failure missing_length,
                     Failure cut_data) {
  for (;;) {
    s.pos = pass_whole_sub_blocks(s.buf, s.pos, s.len);
    int length = read_byte(s);
    if (length < 0) {
      fail = missing_length;
      return false;
    }
    if (length == 0) return true;
    if (skip_bytes(s, unsigned(length)) != unsigned(length)) {
      fail = cut_data;
      return false;
    }
  }
}

Failure walk_image(GifStream& s, FileReport& r) {
  skip_bytes(s, 8);  // left, top, width, height: not looked at
  int packed = read_byte(s);
  r.interlaced = (packed & 0x40) != 0;
  report_row("Interlaced", ".......", r.interlaced ? "yes" : "no");
  if (packed & 0x38) return Failure::reserved_bits;
  auto count = static_cast<std::uint16_t>(1u << ((packed & 7) + 1));
  if (packed & 0x80) skip_bytes(s, 3ull * count);
  if (r.colors < count) r.colors = count;
  int code_size = read_byte(s);
  if (code_size < 2 || code_size > 8) return Failure::code_size;
  Failure fail = Failure::none;
  walk_sub_blocks(s, fail, Failure::eof_image_length, Failure::eof_image_data);
  return fail;
}

}  // namespace

Failure walk_blocks(GifStream& s, FileReport& r) {
  // Bytes where a block should begin that begin none. Counted without a
  // limit: a 16-bit count would wrap to zero after 65536 of them and let
  // the next image descriptor or trailer pass.
  std::uint64_t stray = 0;
  bool trailer_seen = false;
  for (;;) {
    int b = read_byte(s);
    switch (b) {
      case -1:
        return trailer_seen ? Failure::none : Failure::no_terminator;
      case 0x2C: {
        if (stray) return Failure::unexpected_data;
        Failure f = walk_image(s, r);
        if (f != Failure::none) return f;
        break;
      }
      case 0x21: {
        read_byte(s);  // the label: every extension is walked alike
        Failure f = Failure::none;
        if (!walk_sub_blocks(s, f, Failure::eof_extension_length,
                             Failure::eof_extension_data))
          return f;
        break;
      }
      case 0x3B:
        if (stray) return Failure::unexpected_data_found;
        trailer_seen = true;
        break;
      default:
        ++stray;
        break;
    }
  }
}
