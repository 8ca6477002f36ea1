// How a fuzz input of fuzz_check_file is laid out, shared by the target and
// the seed maker. An input that begins with "GIF" is a file as it is, every
// switch off and no minimum given, so real GIF files serve as inputs
// unchanged. Any other input is:
//   byte 0    the switches, one bit each (Switch below)
//   byte 1    what follows, one bit each (Given below)
//   then      each minimum given, in Given order, little-endian:
//             width 2, height 2, colours 2, size 4, year 2 bytes;
//             then the stretch, if given: offset 3, count 2, fill 1 bytes
//   the rest  the file's bytes
// Bytes missing at the end count as zero. A stretch puts `count` sub-blocks
// (at most max_stretch_blocks), each the length 255 and 255 `fill` bytes, at
// `offset` into the file (at most its end): small inputs so reach past the
// program's read buffer, where its fast paths turn back to the slow ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz_input {

enum Switch : std::uint8_t {
  giflite_check = 1 << 0,
  skip_integrity = 1 << 1,
  relaxed = 1 << 2,
  trim = 1 << 3,
  quiet = 1 << 4,
  mono = 1 << 5,
  log = 1 << 6,
  // Bit 7 means nothing: encode() sets it where an input would otherwise
  // begin with "GIF".
};

enum Given : std::uint8_t {
  min_width = 1 << 0,
  min_height = 1 << 1,
  min_colors = 1 << 2,
  min_size = 1 << 3,
  min_year = 1 << 4,
  stretch = 1 << 5,
};

// 4096 blocks of 256 bytes: a file of up to 1 MiB more, four read buffers.
constexpr std::uint32_t max_stretch_blocks = 4096;

struct Minimums {
  std::uint16_t width = 0, height = 0, colors = 0;
  std::uint32_t size = 0;
  std::uint16_t year = 0;
};

struct Stretch {
  std::uint32_t offset = 0;
  std::uint16_t count = 0;
  std::uint8_t fill = 0;
};

struct Decoded {
  std::uint8_t switches = 0;
  std::uint8_t given = 0;  // Given bits
  Minimums minimums;
  std::string file;
};

inline std::string stretched(std::string_view file, const Stretch& s) {
  const std::size_t at = s.offset < file.size() ? s.offset : file.size();
  const std::uint32_t count = s.count < max_stretch_blocks ? s.count : max_stretch_blocks;
  std::string block(256, char(s.fill));
  block[0] = char(0xFF);
  std::string out(file.substr(0, at));
  out.reserve(file.size() + count * block.size());
  for (std::uint32_t i = 0; i < count; ++i) out += block;
  out += file.substr(at);
  return out;
}

inline Decoded decode(const std::uint8_t* data, std::size_t size) {
  Decoded d;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  if (all.substr(0, 3) == "GIF") {
    d.file = all;
    return d;
  }
  std::size_t pos = 0;
  auto take = [&](int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i, ++pos)
      if (pos < size) v |= std::uint32_t(data[pos]) << (8 * i);
    return v;
  };
  d.switches = std::uint8_t(take(1));
  d.given = std::uint8_t(take(1));
  Minimums& m = d.minimums;
  if (d.given & min_width) m.width = std::uint16_t(take(2));
  if (d.given & min_height) m.height = std::uint16_t(take(2));
  if (d.given & min_colors) m.colors = std::uint16_t(take(2));
  if (d.given & min_size) m.size = take(4);
  if (d.given & min_year) m.year = std::uint16_t(take(2));
  Stretch s;
  if (d.given & stretch) {
    s.offset = take(3);
    s.count = std::uint16_t(take(2));
    s.fill = std::uint8_t(take(1));
  }
  const std::string_view file = pos < size ? all.substr(pos) : std::string_view();
  d.file = (d.given & stretch) ? stretched(file, s) : std::string(file);
  return d;
}

// The input that decode() turns back into these switches, minimums, stretch
// and file.
inline std::string encode(std::uint8_t switches, std::uint8_t given, const Minimums& m,
                          std::string_view file, const Stretch& s = {}) {
  std::string out;
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
  };
  put(switches, 1);
  put(given, 1);
  if (given & min_width) put(m.width, 2);
  if (given & min_height) put(m.height, 2);
  if (given & min_colors) put(m.colors, 2);
  if (given & min_size) put(m.size, 4);
  if (given & min_year) put(m.year, 2);
  if (given & stretch) {
    put(s.offset, 3);
    put(s.count, 2);
    put(s.fill, 1);
  }
  out += file;
  if (out.compare(0, 3, "GIF") == 0) out[0] = char(out[0] | 0x80);
  return out;
}

}  // namespace fuzz_input
