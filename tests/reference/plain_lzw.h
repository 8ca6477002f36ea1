// A second, deliberately plain reading of the image data check: the
// sub-blocks' payload gathered first, then read one bit at a time, the table
// of string lengths grown as a decoder grows its table, with none of the
// check's shortcuts (the bit buffer, the zero lengths that mark every
// unusual code, the written-ahead entry). The unit tests and the fuzz
// target compare the check's verdict, offset and pixel count with it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "gif/lzw_check.h"

namespace reference {

// The image data whose sub-blocks start at `at` in `file` (the first length
// byte), read up to their zero length byte; a file that ends before it ends
// the sub-blocks there, at offset file.size(). `past_free_slot`, when given,
// tells a bad code above the next free slot (after a previous code) from
// one where there is no previous code.
inline LzwResult plain_lzw(std::string_view file, std::uint64_t at, int min_code_size,
                           std::uint64_t pixel_count, bool* past_free_slot = nullptr) {
  std::vector<std::uint8_t> data;
  std::vector<std::uint64_t> where;  // each payload byte's file offset
  std::uint64_t p = at;
  while (p < file.size() && file[p] != 0) {
    const unsigned length = static_cast<unsigned char>(file[p++]);
    for (unsigned i = 0; i < length && p < file.size(); ++i, ++p) {
      data.push_back(static_cast<std::uint8_t>(file[p]));
      where.push_back(p);
    }
  }
  const std::uint64_t terminator = p;

  if (past_free_slot) *past_free_slot = false;
  LzwResult r;
  const auto verdict = [&](LzwVerdict v, std::uint64_t offset, std::uint64_t pixels) {
    r.verdict = v;
    r.offset = offset;
    r.pixels = pixels;
    return r;
  };
  const std::uint64_t total =
      pixel_count > (std::uint64_t{1} << 62) ? std::uint64_t{1} << 62 : pixel_count;
  if (min_code_size < 2 || min_code_size > 8)
    return verdict(LzwVerdict::bad_code, data.empty() ? terminator : where[0], 0);

  const unsigned clear = 1u << min_code_size, end = clear + 1;
  std::vector<std::uint64_t> length;  // each table entry's string length
  unsigned width = 0;
  const auto reset = [&] {
    length.assign(clear + 2, 1);
    width = unsigned(min_code_size) + 1;
  };
  reset();
  bool has_previous = false;
  std::uint64_t previous_length = 0, pixels = 0;
  std::uint64_t bit = 0;
  for (;;) {
    const bool complete = pixels >= total;
    if (bit + width > data.size() * 8)
      return verdict(complete ? LzwVerdict::no_end_code : LzwVerdict::too_few_pixels, terminator,
                     pixels);
    unsigned code = 0;
    for (unsigned i = 0; i < width; ++i, ++bit)
      code |= unsigned(data[bit / 8] >> (bit % 8) & 1) << i;
    const std::uint64_t offset = where[(bit - 1) / 8];

    if (code == clear) {
      reset();
      has_previous = false;
      continue;
    }
    if (complete)
      return verdict(code == end ? LzwVerdict::complete : LzwVerdict::extra_pixels, offset, pixels);
    if (code == end) return verdict(LzwVerdict::too_few_pixels, offset, pixels);
    std::uint64_t string_length;
    if (code < clear) {
      string_length = 1;
    } else if (!has_previous) {
      return verdict(LzwVerdict::bad_code, offset, pixels);
    } else if (code < length.size()) {
      string_length = length[code];
    } else if (code == length.size()) {
      string_length = previous_length + 1;  // the entry this very code makes
    } else {
      if (past_free_slot) *past_free_slot = true;
      return verdict(LzwVerdict::bad_code, offset, pixels);
    }
    if (has_previous && length.size() < 4096) {
      length.push_back(previous_length + 1);
      if (length.size() == (std::size_t{1} << width) && width < 12) ++width;
    }
    has_previous = true;
    previous_length = string_length;
    pixels += string_length;
    if (pixels > total) return verdict(LzwVerdict::extra_pixels, offset, pixels);
  }
}

// The check itself, fed as the walk feeds it: each sub-block's payload
// whole, until it wants no more, from the first length byte at `at` of the
// bytes (whose sub-blocks must end in their zero length byte).
inline LzwResult check_sub_blocks(LzwCheck& lzw, const std::uint8_t* bytes, std::uint64_t at,
                                  int min_code_size, std::uint64_t pixel_count) {
  lzw.start(min_code_size, pixel_count);
  for (unsigned length; (length = bytes[at]) != 0; at += 1 + length)
    if (!lzw.feed(bytes + at + 1, length, at + 1)) break;
  while (bytes[at] != 0) at += 1 + bytes[at];
  return lzw.finish(at);
}

}  // namespace reference
