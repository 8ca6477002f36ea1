#include "gifgen/gif_builder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "gifgen/lzw.h"

namespace gifgen {
namespace {

using namespace std::string_literals;

TEST(GifBuilder, MinimalGifIsTheSmallestValidFile) {
  EXPECT_EQ(minimal_gif(),
            "GIF89a\x01\x00\x01\x00\x80\x00\x00"        // screen 1x1, 2-entry global table
            "\x00\x00\x00\xFF\xFF\xFF"                  // black, white
            "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00"  // image at 0,0, 1x1
            "\x02\x02\x44\x01\x00"                      // code size 2, one pixel of colour 0
            "\x3B"s);
}

TEST(GifBuilder, ColorTablesNeverHoldTheBytesABlockScanLooksFor) {
  for (int entries = 0; entries <= 256; ++entries) {
    const std::string table = color_table_bytes(entries);
    ASSERT_EQ(table.size(), 3u * static_cast<unsigned>(entries));
    EXPECT_EQ(table.find_first_of("\x21\x2C\x3B"), std::string::npos) << entries << " entries";
    if (entries >= 2) {
      EXPECT_EQ(table.substr(0, 6), "\x00\x00\x00\xFF\xFF\xFF"s);
    }
  }
  EXPECT_EQ(GifBuilder{}.color_table(4).data, color_table_bytes(4));
  EXPECT_EQ(GifBuilder{}.color_table("\x21\x3B\x2C"s).data, "\x21\x3B\x2C"s);
}

TEST(GifBuilder, WritesTheScreenDescriptorFieldsInPlace) {
  const std::string bytes =
      GifBuilder{}.header("GIF87a", 0x1234, 0x0102, screen_flags(true, 3, 5, true), 7, 49).data;
  EXPECT_EQ(bytes, "GIF87a\x34\x12\x02\x01\xCA\x07\x31"s);
  EXPECT_EQ(GifBuilder{}.header("GIF8").data, "GIF8\x01\x00\x01\x00\x00\x00\x00"s);
  EXPECT_EQ(screen_flags(false, 1, 1), 0x00);
  EXPECT_EQ(screen_flags(true, 8), 0xF7);
  EXPECT_EQ(image_flags(true, 8, true, true), 0xE7);
  EXPECT_EQ(table_entries(0), 2);
  EXPECT_EQ(table_entries(0x87), 256);
}

struct ImageCase {
  const char* name;
  ImageSpec shape;
  std::string expected;
};

// Shown by its name: its bytes would fill the test's line.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class ImageBlock : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageBlock, WritesEachFieldAsAsked) {
  EXPECT_EQ(GifBuilder{}.image(GetParam().shape).data, GetParam().expected);
}

// Stops before the packed byte, so each case adds its own: 0x00, or 0xC1 for an interlaced image
// with a 4-entry local table.
const std::string kDescriptor = "\x2C\x02\x01\x03\x00\x02\x00\x01\x00"s;  // at 0x102,3; 2x1
const std::string kTwoPixels = "\x01\x00"s;

INSTANTIATE_TEST_SUITE_P(
    Fields, ImageBlock,
    testing::Values(
        ImageCase{"pixels_coded_in_sub_blocks",
                  {.left = 0x102, .top = 3, .width = 2, .height = 1, .pixels = kTwoPixels},
                  kDescriptor + "\x00\x02"s + sub_blocks(lzw_encode(2, kTwoPixels))},
        ImageCase{"default_pixels_are_colour_0",
                  {.left = 0x102, .top = 3, .width = 2, .height = 1},
                  kDescriptor + "\x00\x02"s + sub_blocks(lzw_encode(2, "\x00\x00"s))},
        ImageCase{"local_table_from_the_flag",
                  {.left = 0x102,
                   .top = 3,
                   .width = 2,
                   .height = 1,
                   .packed = image_flags(true, 2, true),
                   .min_code_size = 3,
                   .pixels = kTwoPixels},
                  kDescriptor + "\xC1"s + color_table_bytes(4) + "\x03"s +
                      sub_blocks(lzw_encode(3, kTwoPixels))},
        ImageCase{
            "local_table_as_given_whatever_the_flag",
            {.left = 0x102, .top = 3, .width = 2, .height = 1, .local_table = "RGB", .data = ""},
            kDescriptor + "\x00RGB\x02\x00"s},
        ImageCase{"data_verbatim",
                  {.separator = 0x2D,
                   .left = 0x102,
                   .top = 3,
                   .width = 2,
                   .height = 1,
                   .min_code_size = 12,
                   .data = "\x05xy",
                   .terminator = false},
                  "\x2D"s + kDescriptor.substr(1) + "\x00\x0C\x05xy"s},
        ImageCase{"code_stream_in_short_blocks",
                  {.left = 0x102,
                   .top = 3,
                   .width = 2,
                   .height = 1,
                   .code_stream = "abcde",
                   .max_block = 2},
                  kDescriptor + "\x00\x02\x02"
                                "ab\x02"
                                "cd\x01"
                                "e\x00"s},
        ImageCase{"no_terminator",
                  {.left = 0x102,
                   .top = 3,
                   .width = 2,
                   .height = 1,
                   .code_stream = "ab",
                   .terminator = false},
                  kDescriptor + "\x00\x02\x02"
                                "ab"s}),
    [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

TEST(GifBuilder, WritesExtensionBlocks) {
  EXPECT_EQ(GifBuilder{}.graphic_control().data, "\x21\xF9\x04\x00\x00\x00\x00\x00"s);
  EXPECT_EQ(GifBuilder{}.graphic_control(0x0102, 5, 2, true).data,
            "\x21\xF9\x04\x0B\x02\x01\x05\x00"s);
  EXPECT_EQ(GifBuilder{}.loop(0).data, "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"s);
  EXPECT_EQ(GifBuilder{}.loop(0x0203).data, "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x03\x02\x00"s);
  EXPECT_EQ(GifBuilder{}.application("ABC", "12", "xyz").data,
            "\x21\xFF\x05"
            "ABC12\x03xyz\x00"s);
  EXPECT_EQ(GifBuilder{}.comment("").data, "\x21\xFE\x00"s);
  EXPECT_EQ(GifBuilder{}.comment(std::string(300, 'c')).data,
            "\x21\xFE\xFF"s + std::string(255, 'c') + "\x2D"s + std::string(45, 'c') + "\x00"s);
  // An empty payload is a 0 length byte: a terminator where the caller wants one.
  EXPECT_EQ(GifBuilder{}.extension(0x01, {"ab", "", "c"}).data,
            "\x21\x01\x02"
            "ab\x00\x01"
            "c\x00"s);
  EXPECT_THROW(GifBuilder{}.extension(0xFE, {std::string(256, 'x')}), std::invalid_argument);
}

TEST(GifBuilder, RawBytesAndCutting) {
  GifBuilder gif;
  gif.byte(0).byte(255).word(0xBEEF).raw("\x00z"s).sub_blocks("abc", 2).trailer();
  EXPECT_EQ(gif.data,
            "\x00\xFF\xEF\xBE\x00z\x02"
            "ab\x01"
            "c\x00\x3B"s);
  EXPECT_EQ(gif.size(), 13u);
  EXPECT_EQ(gif.truncate(13).size(), 13u);
  EXPECT_EQ(gif.truncate(3).data, "\x00\xFF\xEF"s);
  EXPECT_THROW(gif.truncate(4), std::out_of_range);
  EXPECT_THROW(gif.byte(256), std::invalid_argument);
  EXPECT_THROW(gif.byte(-1), std::invalid_argument);
  EXPECT_THROW(gif.word(0x10000), std::invalid_argument);
  EXPECT_EQ(gif.size(), 3u) << "a refused value writes nothing";
}

TEST(InterlaceRows, StoresRowsInTheFourPassOrder) {
  const std::vector<std::vector<int>> orders = {{0},
                                                {0, 1},
                                                {0, 2, 1},
                                                {0, 2, 1, 3},
                                                {0, 4, 2, 1, 3},
                                                {0, 4, 2, 1, 3, 5},
                                                {0, 4, 2, 6, 1, 3, 5, 7},
                                                {0, 8, 4, 2, 6, 1, 3, 5, 7}};
  for (const std::vector<int>& order : orders) {
    const auto height = static_cast<unsigned>(order.size());
    std::string rows, expected;
    for (unsigned row = 0; row < height; ++row) rows += std::string(3, static_cast<char>(row));
    for (const int row : order) expected += std::string(3, static_cast<char>(row));
    EXPECT_EQ(interlace_rows(rows, 3, height), expected) << "height " << height;
  }
}

// Reads back what picture_gif wrote, block by block.
struct WalkedImage {
  unsigned width = 0, height = 0;
  int packed = 0;
  std::optional<LzwDecoded> decoded;
};

struct WalkedGif {
  std::string signature;
  int screen_packed = 0;
  std::vector<int> extension_labels;
  std::vector<WalkedImage> images;
  std::size_t bytes_after_trailer = 0;
};

WalkedGif walk(std::string_view gif) {
  std::size_t at = 0;
  const auto take = [&](std::size_t n) {
    if (at + n > gif.size()) throw std::out_of_range("GIF cut short");
    const std::string_view bytes = gif.substr(at, n);
    at += n;
    return bytes;
  };
  const auto byte = [&] { return static_cast<int>(static_cast<unsigned char>(take(1)[0])); };
  const auto word = [&] { return static_cast<unsigned>(byte() | byte() << 8); };
  const auto blocks = [&] {
    std::string payload;
    for (int length = byte(); length != 0; length = byte())
      payload += take(static_cast<std::size_t>(length));
    return payload;
  };

  WalkedGif walked;
  walked.signature = take(6);
  take(4);
  walked.screen_packed = byte();
  take(2);
  if (walked.screen_packed & 0x80)
    take(3 * static_cast<std::size_t>(table_entries(walked.screen_packed)));
  for (int introducer = byte(); introducer != 0x3B; introducer = byte()) {
    if (introducer == 0x21) {
      walked.extension_labels.push_back(byte());
      blocks();
    } else if (introducer == 0x2C) {
      WalkedImage image;
      take(4);
      image.width = word();
      image.height = word();
      image.packed = byte();
      if (image.packed & 0x80) take(3 * static_cast<std::size_t>(table_entries(image.packed)));
      const int min_code_size = byte();
      image.decoded = lzw_decode(min_code_size, blocks());
      walked.images.push_back(image);
    } else {
      throw std::runtime_error("unexpected block introducer " + std::to_string(introducer));
    }
  }
  walked.bytes_after_trailer = gif.size() - at;
  return walked;
}

struct PictureCase {
  const char* name;
  unsigned width, height;
  int frames;
  bool interlaced;
  PictureOptions options;
};

// Shown by its name: its bytes would fill the test's line.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class PictureGif : public testing::TestWithParam<PictureCase> {};

TEST_P(PictureGif, HoldsEveryFrameAsRealPixels) {
  const PictureCase& c = GetParam();
  const WalkedGif gif = walk(picture_gif(c.width, c.height, c.frames, c.interlaced, c.options));

  EXPECT_EQ(gif.signature, c.options.signature);
  EXPECT_EQ((gif.screen_packed & 0x80) != 0, !c.options.local_tables);
  const std::vector<int> labels_for_animation = [&] {
    std::vector<int> labels{0xFF};
    labels.insert(labels.end(), static_cast<std::size_t>(c.frames), 0xF9);
    return labels;
  }();
  EXPECT_EQ(gif.extension_labels, c.frames > 1 ? labels_for_animation : std::vector<int>{});
  EXPECT_EQ(gif.bytes_after_trailer, 0u);

  ASSERT_EQ(gif.images.size(), static_cast<std::size_t>(c.frames));
  const int colors = 1 << c.options.color_bits;
  for (int frame = 0; frame < c.frames; ++frame) {
    const WalkedImage& image = gif.images[static_cast<std::size_t>(frame)];
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ((image.packed & 0x40) != 0, c.interlaced);
    EXPECT_EQ((image.packed & 0x80) != 0, c.options.local_tables);
    const std::string pixels = picture_pixels(c.width, c.height, frame, colors);
    ASSERT_TRUE(image.decoded.has_value()) << "frame " << frame;
    EXPECT_EQ(image.decoded->pixels,
              c.interlaced ? interlace_rows(pixels, c.width, c.height) : pixels)
        << "frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PictureGif,
    testing::Values(PictureCase{"still", 40, 30, 1, false, {}},
                    PictureCase{"still_two_colours_87a",
                                17,
                                5,
                                1,
                                false,
                                {.signature = "GIF87a", .color_bits = 1}},
                    PictureCase{"interlaced", 33, 21, 1, true, {.color_bits = 8}},
                    PictureCase{"animated_local_tables",
                                24,
                                16,
                                4,
                                false,
                                {.color_bits = 3, .local_tables = true}},
                    PictureCase{"animated_interlaced", 12, 9, 3, true, {}}),
    [](const testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

TEST(PictureGif, FramesDifferInPixelsAndLocalTables) {
  EXPECT_NE(picture_pixels(20, 10, 0, 16), picture_pixels(20, 10, 1, 16));
  const std::string gif = picture_gif(8, 8, 2, false, {.color_bits = 2, .local_tables = true});
  const std::string first_table = color_table_bytes(4);
  // One entry is three bytes, so the second frame's table has black moved to the end.
  const std::string second_table = first_table.substr(3) + first_table.substr(0, 3);
  EXPECT_NE(gif.find(first_table), std::string::npos);
  EXPECT_NE(gif.find(second_table), std::string::npos);
}

}  // namespace
}  // namespace gifgen
