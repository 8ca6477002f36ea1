// A second, deliberately plain reading of the GIF checks: byte by byte over
// the whole file in memory, with none of the program's buffering, scanning
// or skipping. The fuzz target compares the program's verdict and facts with
// it, so a fast path that reads one byte too many or too few shows up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace reference {

struct Verdict {
  bool reaches_checks = false;  // passes the header and (unless skipped) the walk
  std::uint16_t width = 0, height = 0, colors = 0;
  bool interlaced = false;  // of the last image descriptor, when it passes
  bool giflite = false;
  std::uint64_t image_size = 0;  // up to and including the last ';'
};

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

// Data sub-blocks from `p`; false when the file ends inside them.
inline bool sub_blocks(const Bytes& b, std::uint64_t& p) {
  for (;;) {
    const int length = b.at(p++);
    if (length < 0) return false;
    if (length == 0) return true;
    if (p + unsigned(length) > b.size()) return false;
    p += unsigned(length);
  }
}

inline bool walk(const Bytes& b, std::uint64_t p, Verdict& v) {
  std::uint64_t stray = 0;
  bool trailer = false;
  for (;;) {
    const int introducer = b.at(p++);
    if (introducer < 0) return trailer;
    if (introducer == 0x2C) {
      if (stray) return false;
      p += 8;
      const int packed = b.at(p++);
      v.interlaced = (packed & 0x40) != 0;
      if (packed & 0x38) return false;
      const auto count = std::uint16_t(1u << ((packed & 7) + 1));
      if (packed & 0x80) p += 3u * count;
      if (v.colors < count) v.colors = count;
      const int code_size = b.at(p++);
      if (code_size < 2 || code_size > 8) return false;
      if (!sub_blocks(b, p)) return false;
    } else if (introducer == 0x21) {
      ++p;  // label
      if (!sub_blocks(b, p)) return false;
    } else if (introducer == 0x3B) {
      if (stray) return false;
      trailer = true;
    } else {
      ++stray;
    }
  }
}

inline bool giflite_mark(const Bytes& b, std::uint64_t p, int last_byte) {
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

inline Verdict check(std::string_view file, bool giflite_check,
                     bool skip_integrity) {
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
  if (giflite_check) v.giflite = giflite_mark(b, p, last_byte);
  if (!skip_integrity && !walk(b, p, v)) return v;

  v.reaches_checks = true;
  v.image_size = file.size();
  const std::size_t last = file.rfind(';');
  if (last != std::string_view::npos) v.image_size = last + 1;
  return v;
}

}  // namespace reference
