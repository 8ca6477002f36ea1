#include "gifgen/lzw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace gifgen {
namespace {

using namespace std::string_literals;

// Deterministic noise: no run gets long, so the code table fills fast.
std::string noise(std::size_t count, int colors) {
  std::string pixels;
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    pixels.push_back(static_cast<char>((state >> 16) % static_cast<std::uint32_t>(colors)));
  }
  return pixels;
}

std::string ascending(std::size_t count, int colors) {
  std::string pixels;
  for (std::size_t i = 0; i < count; ++i)
    pixels.push_back(static_cast<char>(i % static_cast<std::size_t>(colors)));
  return pixels;
}

// Appended to each stream before decoding: an end-of-information code
// written one bit too narrow would take these in and no longer match.
const std::string kSetBits = "\xFF\xFF";

struct RoundTrip {
  const char* name;
  int min_code_size;
  std::string pixels;
  int min_clear_codes;  // > 1 where the 12-bit table must fill up and restart
};

// Shown by its name: its bytes would fill the test's line.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class LzwRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(LzwRoundTrip, DecodesToThePixelsEncoded) {
  const RoundTrip& c = GetParam();
  const std::optional<LzwDecoded> decoded =
      lzw_decode(c.min_code_size, lzw_encode(c.min_code_size, c.pixels) + kSetBits);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->pixels, c.pixels);
  EXPECT_GE(decoded->clear_codes, c.min_clear_codes);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, LzwRoundTrip,
    testing::Values(RoundTrip{"empty", 2, "", 1}, RoundTrip{"one_pixel", 2, "\x03", 1},
                    RoundTrip{"one_pixel_8_bits", 8, "\xFF", 1},
                    RoundTrip{"long_run", 2, std::string(100000, '\x01'), 1},
                    RoundTrip{"long_run_8_bits", 8, std::string(70000, '\x80'), 1},
                    RoundTrip{"repeated_pair", 2, ascending(5001, 2), 1},
                    RoundTrip{"every_value_in_turn", 8, ascending(40000, 256), 2},
                    RoundTrip{"noise_2_bits", 2, noise(60000, 4), 3},
                    RoundTrip{"noise_8_bits", 8, noise(60000, 256), 10}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// Every length from a single pixel on, so that the last code and the
// end-of-information code fall on each width change in turn.
TEST(Lzw, RoundTripsEveryPrefixOfAStream) {
  for (const int min_code_size : {2, 8}) {
    const std::string pixels = noise(2000, 1 << min_code_size) + std::string(1000, '\x01');
    for (std::size_t length = 0; length <= pixels.size(); ++length) {
      const std::string prefix = pixels.substr(0, length);
      const std::optional<LzwDecoded> decoded =
          lzw_decode(min_code_size, lzw_encode(min_code_size, prefix) + kSetBits);
      ASSERT_TRUE(decoded.has_value()) << "code size " << min_code_size << ", length " << length;
      ASSERT_EQ(decoded->pixels, prefix) << "code size " << min_code_size << ", length " << length;
    }
  }
}

// Streams that other GIF writers produce for the same pixels, so the encoder
// is not only consistent with its own decoder.
TEST(Lzw, EncodesKnownStreams) {
  EXPECT_EQ(lzw_encode(2, "\x00"s), "\x44\x01"s);
  const std::string ten_by_ten =
      "\1\1\1\1\1\2\2\2\2\2"
      "\1\1\1\1\1\2\2\2\2\2"
      "\1\1\1\1\1\2\2\2\2\2"
      "\1\1\1\0\0\0\0\2\2\2"
      "\1\1\1\0\0\0\0\2\2\2"
      "\2\2\2\0\0\0\0\1\1\1"
      "\2\2\2\0\0\0\0\1\1\1"
      "\2\2\2\2\2\1\1\1\1\1"
      "\2\2\2\2\2\1\1\1\1\1"
      "\2\2\2\2\2\1\1\1\1\1"s;
  EXPECT_EQ(
      lzw_encode(2, ten_by_ten),
      "\x8C\x2D\x99\x87\x2A\x1C\xDC\x33\xA0\x02\x75\xEC\x95\xFA\xA8\xDE\x60\x8C\x04\x91\x4C\x01"s);
}

TEST(Lzw, EncoderRejectsWhatAGifCannotHold) {
  EXPECT_THROW(lzw_encode(1, ""), std::invalid_argument);
  EXPECT_THROW(lzw_encode(9, ""), std::invalid_argument);
  EXPECT_THROW(lzw_encode(2, "\x04"), std::invalid_argument);
  EXPECT_THROW(lzw_encode(7, "\x80"), std::invalid_argument);
}

TEST(Lzw, DecoderRejectsBrokenStreams) {
  const std::string good = lzw_encode(2, std::string(500, '\x01') + "\x02\x03");
  EXPECT_FALSE(lzw_decode(2, good.substr(0, good.size() - 1))) << "cut before end-of-information";
  EXPECT_FALSE(lzw_decode(2, "")) << "no codes at all";
  // Clear (4) then code 7, which is not in the table yet: bits 100 111.
  EXPECT_FALSE(lzw_decode(2, "\x3C\x00"s)) << "code beyond the table";
  EXPECT_FALSE(lzw_decode(12, good)) << "code size a GIF cannot have";
}

// Clear, 0, the free slot 6 ("00"), 7 ("000"): the slot reaches 8, so the
// end code is written 4 bits wide.
TEST(Lzw, PacksCodesAtTheWidthADecoderReads) {
  const PackedCodes packed = pack_codes(2, {4, 0, 6, 7, 5});
  EXPECT_EQ(packed.last_bit, (std::vector<std::size_t>{2, 5, 8, 11, 15}));
  const std::optional<LzwDecoded> decoded = lzw_decode(2, packed.bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->pixels, std::string(6, '\0'));
  EXPECT_THROW(pack_codes(2, {4, 8}), std::invalid_argument) << "8 needs 4 bits";
}

struct Framing {
  const char* name;
  std::size_t payload_size;
  int max_len;
  std::vector<int> lengths;  // the length bytes, terminator included
};

// Shown by its name: its bytes would fill the test's line.
void PrintTo(const Framing& c, std::ostream* os) { *os << c.name; }

class SubBlocks : public testing::TestWithParam<Framing> {};

TEST_P(SubBlocks, CutsThePayloadIntoLengthPrefixedPieces) {
  const Framing& c = GetParam();
  const std::string payload = ascending(c.payload_size, 200);
  const std::string blocks = sub_blocks(payload, c.max_len);

  std::vector<int> lengths;
  std::string joined;
  for (std::size_t at = 0; at < blocks.size();) {
    const int length = static_cast<unsigned char>(blocks[at]);
    lengths.push_back(length);
    joined += blocks.substr(at + 1, static_cast<std::size_t>(length));
    at += 1 + static_cast<std::size_t>(length);
  }
  EXPECT_EQ(lengths, c.lengths);
  EXPECT_EQ(joined, payload);
}

INSTANTIATE_TEST_SUITE_P(Payloads, SubBlocks,
                         testing::Values(Framing{"empty", 0, 255, {0}},
                                         Framing{"one_byte", 1, 255, {1, 0}},
                                         Framing{"exactly_full", 255, 255, {255, 0}},
                                         Framing{"one_over", 256, 255, {255, 1, 0}},
                                         Framing{"short_blocks", 7, 3, {3, 3, 1, 0}},
                                         Framing{"single_bytes", 3, 1, {1, 1, 1, 0}}),
                         [](const testing::TestParamInfo<Framing>& info) {
                           return std::string(info.param.name);
                         });

TEST(SubBlocks, RejectsLengthsAByteCannotHold) {
  EXPECT_THROW(sub_blocks("abc", 0), std::invalid_argument);
  EXPECT_THROW(sub_blocks("abc", 256), std::invalid_argument);
}

}  // namespace
}  // namespace gifgen
