#include "gif/walker.h"

#include "report/console_rules.h"

namespace {

// A run of data sub-blocks up to its zero length byte.
bool walk_sub_blocks(GifStream& s, Failure& fail, Failure missing_length,
                     Failure cut_data) {
  for (;;) {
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
