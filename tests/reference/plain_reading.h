// A second, deliberately plain reading of the GIF checks: byte by byte over
// the whole file in memory, with none of the program's buffering, scanning
// or skipping. The fuzz target and the fast-path tests compare the program's
// verdict and facts with it, so a fast path that reads one byte too many or
// too few shows up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "gif/failures.h"

namespace reference {

class Bytes {
 public:
  explicit Bytes(std::string_view file) : file_(file) {}
  // The byte at `i`, or -1 past the end.
  int at(std::uint64_t i) const {
    return i < file_.size() ? static_cast<unsigned char>(file_[i]) : -1;
  }
  std::uint16_t word(std::uint64_t i) const {
    return std::uint16_t((unsigned(at(i + 1)) << 8) | unsigned(at(i)));
  }
  std::uint64_t size() const { return file_.size(); }

 private:
  std::string_view file_;
};

// Where an image's data is, and what it must hold.
struct ImageData {
  std::uint64_t descriptor = 0;  // the offset of its 0x2C
  std::uint64_t sub_blocks = 0;  // the offset of its first length byte
  int min_code_size = 0;
  std::uint16_t width = 0, height = 0;
};

// What the walk over the blocks finds.
struct Walk {
  Failure failure = Failure::none;
  std::uint16_t colors = 0;       // the largest table's count, the screen's included
  bool interlaced = false;        // of the last image descriptor read
  std::vector<ImageData> images;  // each image whose data the walk reached
};

// Data sub-blocks from `p`: `missing` when the file ends where a length
// byte belongs, `cut` when it ends inside a block's data.
inline Failure sub_blocks(const Bytes& b, std::uint64_t& p, Failure missing, Failure cut) {
  for (;;) {
    const int length = b.at(p++);
    if (length < 0) return missing;
    if (length == 0) return Failure::none;
    if (p + unsigned(length) > b.size()) return cut;
    p += unsigned(length);
  }
}

// The blocks from `p` to the end of the file, the screen having `colors`.
inline Walk walk(std::string_view file, std::uint64_t p, std::uint16_t colors) {
  const Bytes b(file);
  Walk w;
  w.colors = colors;
  std::uint64_t stray = 0;
  bool trailer = false;
  for (;;) {
    const int introducer = b.at(p++);
    if (introducer < 0) {
      w.failure = trailer ? Failure::none : Failure::no_terminator;
      return w;
    }
    if (introducer == 0x2C) {
      if (stray) return w.failure = Failure::unexpected_data, w;
      ImageData image;
      image.descriptor = p - 1;
      image.width = b.word(p + 4);
      image.height = b.word(p + 6);
      p += 8;
      const int packed = b.at(p++);  // -1 at the end has every bit set
      w.interlaced = (packed & 0x40) != 0;
      if (packed & 0x38) return w.failure = Failure::reserved_bits, w;
      const auto count = std::uint16_t(1u << ((packed & 7) + 1));
      if (packed & 0x80) p += 3u * count;
      if (w.colors < count) w.colors = count;
      const int code_size = b.at(p++);
      if (code_size < 2 || code_size > 8) return w.failure = Failure::code_size, w;
      image.sub_blocks = p;
      image.min_code_size = code_size;
      w.images.push_back(image);
      w.failure = sub_blocks(b, p, Failure::eof_image_length, Failure::eof_image_data);
      if (w.failure != Failure::none) return w;
    } else if (introducer == 0x21) {
      ++p;  // label
      w.failure = sub_blocks(b, p, Failure::eof_extension_length, Failure::eof_extension_data);
      if (w.failure != Failure::none) return w;
    } else if (introducer == 0x3B) {
      if (stray) return w.failure = Failure::unexpected_data_found, w;
      trailer = true;
    } else {
      ++stray;
    }
  }
}

// The GifLite mark: the first 0x21 from `p` (or the colour table's last
// byte, `last_byte`, when it is one), then the label, the block size and
// "GIFLITE".
inline bool giflite_mark(std::string_view file, std::uint64_t p, int last_byte) {
  const Bytes b(file);
  if (last_byte != 0x21) {
    while (b.at(p) >= 0 && b.at(p) != 0x21) ++p;
    if (b.at(p) < 0) return false;
    ++p;
  }
  if (b.at(p) != 0xFF || b.at(p + 1) != 11) return false;
  const char* mark = "GIFLITE";
  for (int i = 0; i < 7; ++i)
    if (b.at(p + 2 + unsigned(i)) != mark[i]) return false;
  return true;
}

struct Verdict {
  bool reaches_checks = false;  // passes the header and (unless skipped) the walk
  std::uint16_t width = 0, height = 0, colors = 0;
  bool interlaced = false;  // of the last image descriptor, when it passes
  bool giflite = false;
  std::uint64_t image_size = 0;  // up to and including the last ';'
};

// `walked`, when given, gets the walk (untouched when the header fails).
inline Verdict check(std::string_view file, bool giflite_check, bool skip_integrity,
                     Walk* walked = nullptr) {
  const Bytes b(file);
  Verdict v;
  if (file.substr(0, 6) != "GIF87a" && file.substr(0, 6) != "GIF89a") return v;
  v.width = b.word(6);
  v.height = b.word(8);
  const int packed = b.at(10);
  if (packed & 0x08) return v;  // -1 at end of file has every bit set
  v.colors = std::uint16_t(1u << ((packed & 7) + 1));
  if (b.at(12) != 0) return v;
  std::uint64_t p = 13;
  int last_byte = 0;
  if (packed & 0x80) {
    p += 3u * v.colors;
    last_byte = b.at(p - 1);
  }
  if (giflite_check) v.giflite = giflite_mark(file, p, last_byte);
  if (!skip_integrity) {
    Walk w = walk(file, p, v.colors);
    v.colors = w.colors;
    v.interlaced = w.interlaced;
    const bool failed = w.failure != Failure::none;
    if (walked) *walked = std::move(w);
    if (failed) return v;
  }

  v.reaches_checks = true;
  v.image_size = file.size();
  const std::size_t last = file.rfind(';');
  if (last != std::string_view::npos) v.image_size = last + 1;
  return v;
}

}  // namespace reference
