#include "gif/lzw_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "gifgen/lzw.h"
#include "reference/plain_lzw.h"

namespace {

// Offsets past 4 GiB, so that one kept in 32 bits shows.
constexpr std::uint64_t kBase = std::uint64_t{5} << 30;
// Bytes before the sub-blocks, standing for the file before the image data.
constexpr std::size_t kLead = 3;

const char* name(LzwVerdict v) {
  switch (v) {
    case LzwVerdict::complete: return "complete";
    case LzwVerdict::no_end_code: return "no end code";
    case LzwVerdict::extra_pixels: return "extra pixels";
    case LzwVerdict::bad_code: return "bad code";
    case LzwVerdict::too_few_pixels: return "too few pixels";
    case LzwVerdict::beyond_colors: return "beyond colours";
    case LzwVerdict::no_color_table: return "no colour table";
    case LzwVerdict::empty_image: return "empty image";
  }
  return "?";
}

}  // namespace

// gtest prints a result as these words, in every test of this file.
void PrintTo(const LzwResult& r, std::ostream* os) {
  *os << name(r.verdict) << " at " << r.offset << " after " << r.pixels << " pixels";
}
bool operator==(const LzwResult& a, const LzwResult& b) {
  return a.verdict == b.verdict && a.offset == b.offset && a.pixels == b.pixels;
}

namespace {

// An image's data as the file holds it: sub-blocks from kLead on.
struct Data {
  std::string file;
  int min_code_size;
  std::uint64_t pixels;
};

Data data(int min_code_size, std::uint64_t pixels, const std::string& payload,
          int max_block = 255) {
  return {std::string(kLead, 'x') + gifgen::sub_blocks(payload, max_block), min_code_size, pixels};
}

// The check fed each sub-block's payload in pieces of at most `piece`
// bytes (0: whole), each copied to a buffer of its own size, so that a read
// past a piece is caught by the sanitizer.
LzwResult check(LzwCheck& lzw, const Data& d, std::size_t piece = 0) {
  lzw.start(d.min_code_size, d.pixels);
  std::size_t p = kLead;
  for (;;) {
    const std::size_t length = static_cast<unsigned char>(d.file[p]);
    if (length == 0) break;
    ++p;
    for (std::size_t done = 0; done < length;) {
      const std::size_t n = piece == 0 ? length : std::min(piece, length - done);
      const std::vector<std::uint8_t> bytes(d.file.begin() + std::ptrdiff_t(p + done),
                                            d.file.begin() + std::ptrdiff_t(p + done + n));
      lzw.feed(bytes.data(), n, kBase + p + done);
      done += n;
    }
    p += length;
  }
  return lzw.finish(kBase + p);
}

LzwResult plain(const Data& d) {
  LzwResult r = reference::plain_lzw(d.file, kLead, d.min_code_size, d.pixels);
  r.offset += kBase;
  return r;
}

// The file offset of a payload byte: each sub-block's length byte is before it.
std::uint64_t file_offset(std::size_t payload_byte, int max_block) {
  return kBase + kLead + 1 + payload_byte + payload_byte / std::size_t(max_block);
}

constexpr int kTerminator = -1;

struct Case {
  const char* name;
  int min_code_size;
  std::uint64_t pixels;
  std::vector<int> codes;
  LzwVerdict verdict;
  int at_code;            // whose last byte the offset is, or kTerminator
  std::uint64_t counted;  // pixels
  std::string tail = "";  // bytes after the codes
  std::size_t cut = 0;    // bytes cut off their end
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using V = LzwVerdict;

// Min code size 2: literals 0..3, clear 4, end 5, the first free slot 6.
const Case kCases[] = {
    {"literals_then_end", 2, 4, {4, 0, 1, 2, 3, 5}, V::complete, 5, 4},
    {"no_leading_clear", 2, 2, {0, 1, 5}, V::complete, 2, 2},
    {"code_equal_to_the_free_slot", 2, 3, {4, 0, 6, 5}, V::complete, 3, 3},
    {"table_codes", 2, 6, {4, 0, 1, 6, 7, 5}, V::complete, 5, 6},
    {"code_above_the_free_slot", 2, 9, {4, 0, 1, 6, 9}, V::bad_code, 4, 4},
    {"code_above_the_free_slot_at_once", 2, 9, {4, 0, 7}, V::bad_code, 2, 1},
    {"free_slot_as_first_code", 2, 9, {6}, V::bad_code, 0, 0},
    {"table_code_as_first_code", 2, 9, {7}, V::bad_code, 0, 0},
    {"table_code_right_after_a_clear", 2, 9, {4, 0, 1, 0, 4, 6}, V::bad_code, 5, 3},
    // 7 ("10") was in the table before the clear; after it, 1 made slot 6 only.
    {"clear_forgets_the_table", 2, 9, {4, 0, 1, 0, 4, 1, 7}, V::bad_code, 6, 4},
    {"end_code_first", 2, 1, {5}, V::too_few_pixels, 0, 0},
    {"too_few_pixels_at_the_end_code", 2, 3, {4, 0, 1, 5}, V::too_few_pixels, 3, 2},
    // The two bits after the 0 are no code of 3 bits.
    {"too_few_pixels_where_the_data_ends", 2, 2, {4, 0}, V::too_few_pixels, kTerminator, 1},
    {"no_end_code", 2, 1, {4, 0}, V::no_end_code, kTerminator, 1},
    // The end code's bits 6..8: the last byte cut leaves two bits of it.
    {"cut_off_end_code", 2, 2, {0, 1, 5}, V::no_end_code, kTerminator, 2, "", 1},
    {"cut_off_end_code_too_few_pixels", 2, 3, {0, 1, 5}, V::too_few_pixels, kTerminator, 2, "", 1},
    {"code_after_the_last_pixel", 2, 2, {4, 0, 1, 1, 5}, V::extra_pixels, 3, 2},
    {"bad_code_after_the_last_pixel", 2, 1, {4, 0, 7}, V::extra_pixels, 2, 1},
    {"string_past_the_last_pixel", 2, 2, {4, 0, 6, 5}, V::extra_pixels, 2, 3},
    {"clears_after_the_last_pixel", 2, 2, {4, 0, 1, 4, 4, 5}, V::complete, 5, 2},
    // 2 takes the free slot to 8: the clear after the last pixel is 4 bits
    // wide, the end code after it 3 again.
    {"clear_after_the_last_pixel_narrows", 2, 4, {4, 0, 1, 2, 3, 4, 5}, V::complete, 6, 4},
    {"bytes_after_the_end_code", 2, 2, {4, 0, 1, 5}, V::complete, 3, 2, std::string(600, '\xFF')},
    {"nothing_after_extra_pixels",
     2,
     2,
     {4, 0, 1, 1},
     V::extra_pixels,
     3,
     2,
     std::string(20, '\xFF')},
    {"no_pixels_clear_and_end", 2, 0, {4, 5}, V::complete, 1, 0},
    {"no_pixels_end_only", 2, 0, {5}, V::complete, 0, 0},
    {"no_pixels_no_codes", 2, 0, {}, V::no_end_code, kTerminator, 0},
    {"no_pixels_a_literal", 2, 0, {4, 0, 5}, V::extra_pixels, 1, 0},
    // Min code size 8: literals 0..255, clear 256, end 257, first free 258.
    {"8_bits_valid", 8, 4, {256, 0, 255, 258, 257}, V::complete, 4, 4},
    {"8_bits_code_above_the_free_slot", 8, 4, {256, 0, 255, 260}, V::bad_code, 3, 2},
    {"8_bits_table_code_first", 8, 4, {256, 258}, V::bad_code, 1, 0},
};

class LzwCases : public testing::TestWithParam<Case> {};

Data case_data(const Case& c, int max_block) {
  std::string payload = gifgen::pack_codes(c.min_code_size, c.codes).bytes + c.tail;
  payload.resize(payload.size() - c.cut);
  return data(c.min_code_size, c.pixels, payload, max_block);
}

TEST_P(LzwCases, VerdictOffsetAndPixels) {
  const Case& c = GetParam();
  const gifgen::PackedCodes packed = gifgen::pack_codes(c.min_code_size, c.codes);
  for (const int max_block : {255, 2, 1}) {
    const Data d = case_data(c, max_block);
    LzwResult want;
    want.verdict = c.verdict;
    want.pixels = c.counted;
    want.offset = c.at_code == kTerminator
                      ? kBase + d.file.size() - 1
                      : file_offset(packed.last_bit[std::size_t(c.at_code)] / 8, max_block);
    LzwCheck lzw;
    EXPECT_EQ(check(lzw, d), want) << "sub-blocks of " << max_block;
    EXPECT_EQ(plain(d), want) << "the plain reading, sub-blocks of " << max_block;
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, LzwCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

TEST(LzwCheck, StrictnessIsTheCallersChoice) {
  for (const V v : {V::no_end_code, V::extra_pixels}) {
    EXPECT_FALSE(lzw_fails(v, false)) << name(v);
    EXPECT_TRUE(lzw_fails(v, true)) << name(v);
  }
  for (const V v : {V::bad_code, V::too_few_pixels}) {
    EXPECT_TRUE(lzw_fails(v, false)) << name(v);
    EXPECT_TRUE(lzw_fails(v, true)) << name(v);
  }
  EXPECT_FALSE(lzw_fails(V::complete, true));
}

// Deterministic noise, `colors` values.
std::string noise(std::size_t count, int colors, std::uint32_t seed = 12345) {
  std::string pixels;
  for (std::size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    pixels.push_back(static_cast<char>((seed >> 16) % static_cast<std::uint32_t>(colors)));
  }
  return pixels;
}

// Clear, a literal, then each free slot in turn, up to `last_slot`: every
// code is the one its width has just grown to hold, and the table ends
// full (4095) without a clear.
std::vector<int> free_slot_run(int min_code_size, int last_slot) {
  std::vector<int> codes = {1 << min_code_size, 0};
  for (int slot = (1 << min_code_size) + 2; slot <= last_slot; ++slot) codes.push_back(slot);
  return codes;
}

// The pixels of free_slot_run: the literal's one, and slot s holds s - clear.
std::uint64_t free_slot_run_pixels(int min_code_size, int last_slot) {
  std::uint64_t pixels = 1;
  const int clear = 1 << min_code_size;
  for (int slot = clear + 2; slot <= last_slot; ++slot) pixels += std::uint64_t(slot - clear);
  return pixels;
}

// Longer streams than the table above: real encodings, and runs that take
// the table through every width to full.
struct Stream {
  std::string name;
  Data data;
  LzwVerdict verdict;
};

std::vector<Stream> streams() {
  std::vector<Stream> out;
  for (const int bits : {2, 5, 8}) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{1000}, std::size_t{70000}}) {
      const std::string pixels = noise(count, 1 << bits) + std::string(count / 2, '\x01');
      out.push_back({"encoded_" + std::to_string(bits) + "_bits_" + std::to_string(count),
                     data(bits, pixels.size(), gifgen::lzw_encode(bits, pixels)), V::complete});
    }
  }
  for (const int bits : {2, 8}) {
    const std::uint64_t pixels = free_slot_run_pixels(bits, 4095);
    // Full: still 12 bits wide, and no slot written past the table.
    std::vector<int> full = free_slot_run(bits, 4095);
    std::uint64_t full_pixels = pixels;
    for (int i = 0; i < 64; ++i) {
      const int code = 4095 - i * 37;
      full.push_back(code);
      full_pixels += std::uint64_t(code - (1 << bits));
    }
    std::vector<int> kept_full = full;
    kept_full.push_back((1 << bits) + 1);
    out.push_back({"table_full_without_clear_" + std::to_string(bits),
                   data(bits, full_pixels, gifgen::pack_codes(bits, kept_full).bytes),
                   V::complete});
    std::vector<int> cleared = full;
    for (const int c : {1 << bits, 1, 0, (1 << bits) + 2, (1 << bits) + 1}) cleared.push_back(c);
    out.push_back({"table_full_then_a_clear_" + std::to_string(bits),
                   data(bits, full_pixels + 4, gifgen::pack_codes(bits, cleared).bytes),
                   V::complete});
    // Right after each growth the free slot is 2^w, and 2^w + 1 the first
    // code above it that the wider code can hold.
    for (int width = bits + 2; width <= 12; ++width) {
      std::vector<int> codes = free_slot_run(bits, (1 << (width - 1)) - 1);
      codes.push_back((1 << (width - 1)) + 1);
      out.push_back(
          {"above_the_free_slot_at_" + std::to_string(width) + "_bits_" + std::to_string(bits),
           data(bits, ~std::uint64_t{0}, gifgen::pack_codes(bits, codes).bytes), V::bad_code});
    }
  }
  return out;
}

// The same verdict, offset and count whatever the sub-blocks' lengths and
// however the bytes are cut into pieces, and the plain reading's; one
// object over every stream in turn, so nothing of one image is left for the
// next.
TEST(LzwCheck, StreamsInAnySplit) {
  LzwCheck lzw;
  for (const Stream& s : streams()) {
    const LzwResult want = plain(s.data);
    EXPECT_EQ(want.verdict, s.verdict) << s.name;
    EXPECT_EQ(check(lzw, s.data), want) << s.name;
    for (std::size_t piece = 1; piece <= 17; ++piece)
      ASSERT_EQ(check(lzw, s.data, piece), want) << s.name << ", pieces of " << piece;
  }
}

// Every case of the table in one object, and in pieces of every size.
TEST(LzwCheck, CasesInAnySplitInOneObject) {
  LzwCheck lzw;
  for (const int max_block : {255, 7}) {
    for (const Case& c : kCases) {
      const Data d = case_data(c, max_block);
      const LzwResult want = plain(d);
      for (std::size_t piece = 0; piece <= 9; ++piece)
        ASSERT_EQ(check(lzw, d, piece), want) << c.name << ", pieces of " << piece;
    }
  }
}

// Streams made by changing real ones: a byte or a few bits changed, the data
// cut short, the pixel count off by one or a row; each against the plain
// reading.
TEST(LzwCheck, DamagedStreamsAsThePlainReadingSeesThem) {
  std::uint64_t state = 99;
  const auto random = [&](std::uint64_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % n;
  };
  LzwCheck lzw;
  int verdicts[5] = {};
  for (int round = 0; round < 600; ++round) {
    const int bits = 2 + int(random(7));
    const std::size_t count = 1 + random(3000);
    const std::string pixels =
        noise(count, 1 << bits, std::uint32_t(round)) + std::string(random(200), '\0');
    std::string codes = gifgen::lzw_encode(bits, pixels);
    std::uint64_t pixel_count = pixels.size();
    switch (random(4)) {
      case 0: codes[random(codes.size())] ^= char(1u << random(8)); break;
      case 1: codes[random(codes.size())] = char(random(256)); break;
      case 2: codes.resize(random(codes.size())); break;
      default: pixel_count = pixel_count + random(3) - 1; break;
    }
    const Data d = data(bits, pixel_count, codes, 1 + int(random(255)));
    const LzwResult want = plain(d);
    ++verdicts[int(want.verdict)];
    ASSERT_EQ(check(lzw, d), want) << "round " << round;
    ASSERT_EQ(check(lzw, d, 1 + random(12)), want) << "round " << round;
  }
  // Every verdict came up, so each path was compared.
  for (const int n : verdicts) EXPECT_GT(n, 0);
}

TEST(LzwCheck, CodeSizeTheWalkRejectsIsABadCode) {
  LzwCheck lzw;
  for (const int bits : {0, 1, 9, 12}) {
    const Data d = data(bits, 4, "\x44\x01");
    EXPECT_EQ(check(lzw, d), (LzwResult{V::bad_code, kBase + kLead + 1, 0})) << bits;
    EXPECT_EQ(plain(d), check(lzw, d)) << bits;
    const Data empty = data(bits, 4, "");
    EXPECT_EQ(check(lzw, empty), (LzwResult{V::bad_code, kBase + kLead, 0})) << bits;
  }
}

TEST(LzwCheck, FeedSaysWhenNoMoreIsWanted) {
  LzwCheck lzw;
  const std::string codes = gifgen::pack_codes(2, {4, 0, 1, 5}).bytes + "\xFF\xFF";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(codes.data());
  lzw.start(2, 2);
  EXPECT_TRUE(lzw.feed(bytes, 1, 100)) << "the end code is not in the first byte";
  EXPECT_FALSE(lzw.feed(bytes + 1, codes.size() - 1, 101));
  EXPECT_FALSE(lzw.feed(bytes, codes.size(), 200)) << "bytes fed after the verdict are ignored";
  EXPECT_EQ(lzw.finish(300), (LzwResult{V::complete, 101, 2}));
}

// A literal at or above the colour table's size is told once, where the
// first one ended, whatever the verdict; literals within it, and codes of
// the table made from them, are not.
TEST(LzwCheck, LiteralsPastTheColourTable) {
  struct Case {
    const char* name;
    unsigned colors;
    std::vector<int> codes;  // min code size 2: literals 0..3, clear 4, end 5
    std::uint64_t pixels;
    int beyond_at;  // the code whose last byte is told, or -1
  };
  const Case cases[] = {
      {"within", 4, {4, 0, 1, 2, 3, 5}, 4, -1},
      {"two colours, literal 2", 2, {4, 0, 1, 2, 3, 5}, 4, 3},
      {"told once", 2, {4, 3, 0, 2, 1, 5}, 4, 1},
      {"a table code of it, after a clear", 3, {4, 3, 4, 0, 1, 5}, 3, 1},
      {"with a bad code after it", 2, {4, 2, 7}, 4, 1},
      {"after the last pixel: extra pixels only", 2, {4, 0, 3, 5}, 1, -1},
  };
  LzwCheck lzw;
  for (const Case& c : cases) {
    const gifgen::PackedCodes packed = gifgen::pack_codes(2, c.codes);
    const std::string file = std::string(kLead, 'x') + gifgen::sub_blocks(packed.bytes);
    lzw.start(2, c.pixels, c.colors);
    const std::size_t length = static_cast<unsigned char>(file[kLead]);
    lzw.feed(reinterpret_cast<const std::uint8_t*>(file.data()) + kLead + 1, length,
             kBase + kLead + 1);
    const LzwResult r = lzw.finish(kBase + kLead + 1 + length);
    EXPECT_EQ(r.beyond_colors, c.beyond_at >= 0) << c.name;
    if (c.beyond_at >= 0) {
      EXPECT_EQ(r.beyond_colors_offset,
                file_offset(packed.last_bit[std::size_t(c.beyond_at)] / 8, 255))
          << c.name;
    }
  }
}

}  // namespace
