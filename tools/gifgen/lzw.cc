#include "gifgen/lzw.h"

#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace gifgen {
namespace {

constexpr int kMaxCodeWidth = 12;
constexpr int kTableSize = 1 << kMaxCodeWidth;

bool valid_min_code_size(int min_code_size) { return min_code_size >= 2 && min_code_size <= 8; }

class BitWriter {
 public:
  // Fewer than 8 bits are left over between calls, so a 12-bit code needs at most 19 of the 32.
  // `code` must fit `width`, as higher bits would run into the next code.
  void put(int code, int width) {
    buffer_ |= static_cast<std::uint32_t>(code) << filled_;
    filled_ += width;
    written_ += static_cast<std::size_t>(width);
    while (filled_ >= 8) {
      out_.push_back(static_cast<char>(buffer_ & 0xFF));
      buffer_ >>= 8;
      filled_ -= 8;
    }
  }

  std::size_t written() const { return written_; }

  std::string finish() {
    // The last partial byte is filled up with zero bits.
    if (filled_ > 0) out_.push_back(static_cast<char>(buffer_ & 0xFF));
    buffer_ = 0;
    filled_ = 0;
    return std::move(out_);
  }

 private:
  std::string out_;
  std::uint32_t buffer_ = 0;  // at most 7 + 12 bits pending
  int filled_ = 0;
  std::size_t written_ = 0;
};

class BitReader {
 public:
  explicit BitReader(std::string_view bytes) : bytes_(bytes) {}

  std::optional<int> get(int width) {
    if (position_ + width > bytes_.size() * 8) return std::nullopt;
    int code = 0;
    for (int bit = 0; bit < width; ++bit, ++position_) {
      const auto byte = static_cast<unsigned char>(bytes_[position_ / 8]);
      code |= ((byte >> (position_ % 8)) & 1) << bit;
    }
    return code;
  }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

}  // namespace

std::string lzw_encode(int min_code_size, std::string_view pixels) {
  if (!valid_min_code_size(min_code_size))
    throw std::invalid_argument("LZW minimum code size must be 2..8");
  const int clear_code = 1 << min_code_size;
  const int end_code = clear_code + 1;

  // Key: prefix code << 8 | next pixel.
  std::unordered_map<std::uint32_t, int> table;
  int next_code = 0;
  int width = 0;
  const auto reset = [&] {
    table.clear();
    next_code = end_code + 1;
    width = min_code_size + 1;
  };

  BitWriter bits;
  reset();
  bits.put(clear_code, width);
  int prefix = -1;
  for (const char c : pixels) {
    const int pixel = static_cast<unsigned char>(c);
    if (pixel >= clear_code)
      throw std::invalid_argument("pixel value does not fit the LZW code size");
    if (prefix < 0) {
      prefix = pixel;
      continue;
    }
    const std::uint32_t key =
        static_cast<std::uint32_t>(prefix) << 8 | static_cast<std::uint32_t>(pixel);
    if (const auto found = table.find(key); found != table.end()) {
      prefix = found->second;
      continue;
    }
    bits.put(prefix, width);
    if (next_code < kTableSize) {
      table.emplace(key, next_code++);
      // The decoder adds this entry one code later, so it widens when
      // next_code reaches 1 << width; here that is one entry further on.
      if (next_code > (1 << width) && width < kMaxCodeWidth) ++width;
    } else {
      bits.put(clear_code, width);
      reset();
    }
    prefix = pixel;
  }
  if (prefix >= 0) bits.put(prefix, width);
  // Reading that last code makes the decoder add its pending entry, which may
  // widen the code that carries end-of-information.
  if (next_code >= (1 << width) && width < kMaxCodeWidth) ++width;
  bits.put(end_code, width);
  return bits.finish();
}

PackedCodes pack_codes(int min_code_size, const std::vector<int>& codes) {
  if (!valid_min_code_size(min_code_size))
    throw std::invalid_argument("LZW minimum code size must be 2..8");
  const int clear_code = 1 << min_code_size;
  const int end_code = clear_code + 1;
  int width = min_code_size + 1;
  int next_code = end_code + 1;
  bool previous = false;
  PackedCodes packed;
  BitWriter bits;
  for (const int code : codes) {
    if (code < 0 || code >= (1 << width))
      throw std::invalid_argument("code does not fit its width");
    bits.put(code, width);
    packed.last_bit.push_back(bits.written() - 1);
    if (code == clear_code) {
      width = min_code_size + 1;
      next_code = end_code + 1;
      previous = false;
    } else if (code != end_code) {
      if (previous && next_code < kTableSize) {
        ++next_code;
        if (next_code == (1 << width) && width < kMaxCodeWidth) ++width;
      }
      previous = true;
    }
  }
  packed.bytes = bits.finish();
  return packed;
}

std::string sub_blocks(std::string_view payload, int max_len) {
  if (max_len < 1 || max_len > 255) throw std::invalid_argument("sub-block length must be 1..255");
  std::string out;
  out.reserve(payload.size() + payload.size() / static_cast<std::size_t>(max_len) + 2);
  while (!payload.empty()) {
    const std::string_view piece = payload.substr(0, static_cast<std::size_t>(max_len));
    out.push_back(static_cast<char>(piece.size()));
    out.append(piece);
    payload.remove_prefix(piece.size());
  }
  out.push_back('\0');
  return out;
}

std::optional<LzwDecoded> lzw_decode(int min_code_size, std::string_view codes) {
  if (!valid_min_code_size(min_code_size)) return std::nullopt;
  const int clear_code = 1 << min_code_size;
  const int end_code = clear_code + 1;

  std::vector<std::string> table;
  int width = 0;
  const auto reset = [&] {
    // The clear and end codes get empty strings as placeholders, so that a code equals its index
    // in the table.
    table.assign(static_cast<std::size_t>(end_code) + 1, std::string());
    for (int value = 0; value < clear_code; ++value)
      table[static_cast<std::size_t>(value)] = std::string(1, static_cast<char>(value));
    width = min_code_size + 1;
  };

  LzwDecoded decoded;
  BitReader bits(codes);
  reset();
  int previous = -1;
  for (;;) {
    const std::optional<int> code = bits.get(width);
    if (!code) return std::nullopt;
    if (*code == clear_code) {
      ++decoded.clear_codes;
      reset();
      previous = -1;
      continue;
    }
    if (*code == end_code) return decoded;

    const auto index = static_cast<std::size_t>(*code);
    std::string entry;
    if (index < table.size()) {
      entry = table[index];
    } else if (index == table.size() && previous >= 0) {
      // The code the encoder has just made: previous string plus its own first pixel.
      const std::string& before = table[static_cast<std::size_t>(previous)];
      // With code size 2, codes 0 then 6 get here: the table holds 6 entries, so 6 is the next to
      // be made and stands for two pixels of colour 0.
      entry = before + before[0];
    } else {
      return std::nullopt;
    }
    decoded.pixels += entry;
    // Once 4096 entries exist the table stays as it is, and decoding goes on at 12 bits until a
    // clear code.
    if (previous >= 0 && table.size() < static_cast<std::size_t>(kTableSize)) {
      table.push_back(table[static_cast<std::size_t>(previous)] + entry[0]);
      if (table.size() >= (std::size_t{1} << width) && width < kMaxCodeWidth) ++width;
    }
    previous = *code;
  }
}

}  // namespace gifgen
