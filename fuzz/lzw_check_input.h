// How a fuzz input of fuzz_lzw_check is laid out, shared by the target and
// the seed maker:
//   byte 0      the LZW minimum code size less 2 (low 3 bits: 2..9, so 9,
//               which no GIF may have, comes up too)
//   byte 1      bit 0: the pixel count is bytes 2..4 as they stand; else it
//               is the count the codes reach (up to their end code, a bad
//               code or their end) moved by (bytes 2..4 mod 9) - 4
//   bytes 2..4  that number, little-endian
//   bytes 5..12 the seed of how the codes are cut: into sub-blocks, and the
//               sub-blocks into the pieces the check is fed
//   the rest    the code stream
// Bytes missing at the end count as zero.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lzw_input {

constexpr std::size_t header_size = 13;

struct Decoded {
  int min_code_size = 2;
  bool absolute = false;
  std::uint32_t number = 0;
  std::uint64_t seed = 0;
  std::string_view codes;
};

inline Decoded decode(std::string_view input) {
  std::string head(input.substr(0, header_size));
  head.resize(header_size, '\0');
  const auto at = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(head[i])); };
  Decoded d;
  d.min_code_size = 2 + int(at(0) & 7);
  d.absolute = (at(1) & 1) != 0;
  d.number = at(2) | at(3) << 8 | at(4) << 16;
  for (std::size_t i = 12; i >= 5; --i) d.seed = d.seed << 8 | at(i);
  d.codes = input.size() > header_size ? input.substr(header_size) : std::string_view();
  return d;
}

// An input of the codes at their own pixel count moved by `delta` (-4..4).
inline std::string encode(int min_code_size, int delta, std::uint64_t seed,
                          std::string_view codes) {
  std::string out;
  out.push_back(static_cast<char>((min_code_size - 2) & 7));
  out.push_back('\0');
  const auto number = static_cast<std::uint32_t>(delta + 4);
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>(number >> (8 * i) & 0xFF));
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(seed >> (8 * i) & 0xFF));
  return out.append(codes);
}

}  // namespace lzw_input
