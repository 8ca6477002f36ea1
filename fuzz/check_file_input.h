// How a fuzz input of fuzz_check_file is laid out, shared by the target and
// the seed maker. An input that begins with "GIF" is a file as it is, every
// switch off and no minimum given, so real GIF files serve as inputs
// unchanged. Any other input is:
//   byte 0    the switches, one bit each (Switch below)
//   byte 1    which minimums follow, one bit each (Minimum below)
//   then      each minimum given, in Minimum order, little-endian:
//             width 2, height 2, colours 2, size 4, year 2 bytes
//   the rest  the file's bytes
// Bytes missing at the end count as zero.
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

enum Minimum : std::uint8_t {
  min_width = 1 << 0,
  min_height = 1 << 1,
  min_colors = 1 << 2,
  min_size = 1 << 3,
  min_year = 1 << 4,
};

struct Minimums {
  std::uint16_t width = 0, height = 0, colors = 0;
  std::uint32_t size = 0;
  std::uint16_t year = 0;
};

struct Decoded {
  std::uint8_t switches = 0;
  std::uint8_t given = 0;  // Minimum bits
  Minimums minimums;
  std::string_view file;
};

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
  if (pos < size) d.file = all.substr(pos);
  return d;
}

// The input that decode() turns back into these switches, minimums and file.
inline std::string encode(std::uint8_t switches, std::uint8_t given,
                          const Minimums& m, std::string_view file) {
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
  out += file;
  if (out.compare(0, 3, "GIF") == 0) out[0] = char(out[0] | 0x80);
  return out;
}

}  // namespace fuzz_input
