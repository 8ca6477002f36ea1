#include "gif/walker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/reading_stages.h"

namespace {

using gifgen::GifBuilder;
using gifgen::ImageSpec;

// A header with a two-entry global table, ready for blocks.
GifBuilder start() { return std::move(GifBuilder{}.header("GIF89a", 4, 4, 0x80).color_table(2)); }

// The packed byte carries 0x80 for a local colour table, 0x40 for interlaced, 0x20 for the sort
// flag, 0x18 for the reserved bits and the table size in its low three bits. The default 0 sets
// none of them.
ImageSpec image(int packed = 0) {
  ImageSpec s;
  s.packed = packed;
  return s;
}

ImageSpec code_size(int c) {
  ImageSpec s;
  s.min_code_size = c;
  // The explicit length keeps the zero byte; a plain C string would end before it and leave a
  // length byte without its data.
  s.data = std::string("\x01\x00", 2);  // one sub-block of one byte
  return s;
}

TEST(Walker, Blocks) {
  const std::size_t image_start = start().size();
  struct Case {
    const char* what;
    std::string bytes;
    Failure failure;
  } cases[] = {
      {"header and trailer", start().trailer().data, Failure::none},
      {"images and extensions in any order",
       start()
           .comment("x")
           .image(image())
           .graphic_control()
           .image(image(0x40))
           .application("NETSCAPE", "2.0", "\x01\x00\x00")
           .trailer()
           .data,
       Failure::none},
      {"a second trailer", start().trailer().trailer().data, Failure::none},
      {"no trailer", start().image(image()).data, Failure::no_terminator},
      {"stray byte before an image", start().byte(0).image(image()).trailer().data,
       Failure::unexpected_data},
      {"stray byte before the trailer", start().image(image()).byte(7).trailer().data,
       Failure::unexpected_data_found},
      {"stray byte, then an extension", start().byte(7).comment("c").trailer().data,
       Failure::unexpected_data_found},
      {"stray bytes after the trailer", start().trailer().raw(std::string(3, '\0')).data,
       Failure::none},
      {"stray byte, image after the trailer", start().trailer().byte(0).image(image()).data,
       Failure::unexpected_data},
      {"stray byte, trailer after the trailer", start().trailer().byte(0).trailer().data,
       Failure::unexpected_data_found},
      {"extension opened after the trailer", start().trailer().byte(0x21).data,
       Failure::eof_extension_length},
      {"code size 1", start().image(code_size(1)).trailer().data, Failure::code_size},
      {"code size 2", start().image(code_size(2)).trailer().data, Failure::none},
      {"code size 8", start().image(code_size(8)).trailer().data, Failure::none},
      {"code size 9", start().image(code_size(9)).trailer().data, Failure::code_size},
      {"sort flag in an image", start().image(image(0x20)).trailer().data, Failure::reserved_bits},
      {"reserved bits 4-3", start().image(image(0x18)).trailer().data, Failure::reserved_bits},
      {"cut inside a descriptor", start().image(image()).truncate(image_start + 5).data,
       Failure::reserved_bits},
      {"cut before the code size", start().image(image()).truncate(image_start + 10).data,
       Failure::code_size},
      {"cut after the code size", start().image(image()).truncate(image_start + 11).data,
       Failure::eof_image_length},
      {"cut inside image data", start().image(code_size(2)).truncate(image_start + 12).data,
       Failure::eof_image_data},
      {"image without its terminator",
       start()
           .image([] {
             ImageSpec s = code_size(2);
             s.terminator = false;
             return s;
           }())
           .data,
       Failure::eof_image_length},
      {"cut after the introducer", start().byte(0x21).data, Failure::eof_extension_length},
      {"cut after the label", start().byte(0x21).byte(0xFE).data, Failure::eof_extension_length},
      {"cut inside extension data", start().byte(0x21).byte(0xFE).byte(5).raw("ab").data,
       Failure::eof_extension_data},
  };
  for (const Case& c : cases) EXPECT_EQ(run_reading_stages(c.bytes).failure, c.failure) << c.what;
}

// Both orders are tried, so a flag stuck at one value or told in the wrong order fails at least
// one of them.
TEST(Walker, EachImageTellsItsInterlacedFlag) {
  StageResult r = run_reading_stages(start().image(image(0x40)).image(image()).trailer().data);
  EXPECT_EQ(r.rows, (std::vector<bool>{true, false}));
  r = run_reading_stages(start().image(image()).image(image(0x40)).trailer().data);
  EXPECT_EQ(r.rows, (std::vector<bool>{false, true}));
  // A descriptor cut short reads its packed byte as -1: interlaced.
  std::string cut = start().image(image()).data;
  // Keeps the introducer and four descriptor bytes, so the file ends before the packed byte. The
  // image is still told, although the walk then fails.
  cut.resize(start().size() + 5);
  r = run_reading_stages(cut);
  EXPECT_EQ(r.rows, std::vector<bool>{true});
}

// The colour count is the largest table size met, not the latest one: with screen bits 2 the
// global table has 2 << 2 = 8 entries, and a later local table of 2 << 1 = 4 leaves the count at
// 8.
TEST(Walker, ColorCountRisesToTheLargestImage) {
  struct Case {
    int screen_bits;  // global table of 1 << (bits+1) entries
    int image_packed;
    std::uint16_t colors;
  } cases[] = {
      {0, 0x80 | 7, 256},  // 256-entry local table under a 2-entry global one
      {7, 0x80 | 0, 256},  // 2-entry local table under 256 entries
      {0, 7, 256},         // no local table, size bits 7 still count
      {2, 0x80 | 1, 8},
  };
  for (const Case& c : cases) {
    std::string bytes = GifBuilder{}
                            .header("GIF89a", 1, 1, 0x80 | c.screen_bits)
                            .color_table(2 << c.screen_bits)
                            .image(image(c.image_packed))
                            .trailer()
                            .data;
    StageResult r = run_reading_stages(bytes);
    EXPECT_EQ(r.failure, Failure::none) << c.image_packed;
    EXPECT_EQ(r.report.colors, c.colors) << c.image_packed;
  }
}

TEST(Walker, ManyStrayBytesNeverCountBackToZero) {
  // 65536 is 2^16, so a 16-bit count of stray bytes that wrapped would be back at zero when the
  // image comes, and the file would pass.
  std::string bytes = start().raw(std::string(65536, '\x01')).image(image()).trailer().data;
  EXPECT_EQ(run_reading_stages(bytes).failure, Failure::unexpected_data);
}

// A file cut inside a long run of sub-blocks: "Unexpected EOF" whether the
// cut falls inside the reader's buffer or exactly at its end.
TEST(Walker, CutInsideLongDataAtAndAcrossBufferBoundaries) {
  ImageSpec big = image();
  // A code stream holds no length bytes; the builder cuts it into sub-blocks. At three buffers
  // long, the image data crosses several buffer ends.
  big.code_stream = std::string(3 * stream_buffer_size, '\x55');
  std::string whole = start().image(big).trailer().data;
  // The cuts below prove something only if the uncut file passes.
  ASSERT_EQ(run_reading_stages(whole).failure, Failure::none);
  // Which of the two failures comes depends on where a cut meets the 256-byte rhythm of length
  // byte and data, so either is accepted here. The last cut drops the trailer, the terminator and
  // one data byte.
  for (std::size_t cut : {stream_buffer_size - 1, stream_buffer_size, stream_buffer_size + 1,
                          2 * stream_buffer_size, whole.size() - 3}) {
    std::string bytes = whole.substr(0, cut);
    Failure f = run_reading_stages(bytes).failure;
    EXPECT_TRUE(f == Failure::eof_image_data || f == Failure::eof_image_length) << cut;
  }
  // Cut right after a length byte that promises 255 bytes.
  std::size_t first_length = start().size() + 11;
  // The two exact cuts below rely on this offset being a full sub-block's length byte. Keeping
  // that byte ends the file in missing data; dropping it ends the file where a length is due.
  ASSERT_EQ(static_cast<unsigned char>(whole[first_length]), 255);
  EXPECT_EQ(run_reading_stages(whole.substr(0, first_length + 1)).failure, Failure::eof_image_data);
  EXPECT_EQ(run_reading_stages(whole.substr(0, first_length)).failure, Failure::eof_image_length);
}

TEST(Walker, RealMultiImageFile) {
  const std::string dir = bundled_gif_dir();
  struct Case {
    const char* name;
    Failure failure;
  } cases[] = {
      {"wuffs-muybridge.gif", Failure::none},
      {"wuffs-animated-red-blue.gif", Failure::none},
      {"wuffs-hippopotamus.interlaced.gif", Failure::none},
      {"wuffs-hippopotamus.interlaced.truncated.gif", Failure::eof_image_data},
  };
  for (const Case& c : cases) {
    StageResult r = run_reading_stages(read_file(dir + "/" + c.name));
    EXPECT_EQ(r.failure, c.failure) << c.name;
  }
}

// What a walk over bytes in memory, read `piece` bytes at a time, ends with.
struct Walked {
  Failure failure = Failure::none;
  std::uint16_t colors = 0;
  std::vector<bool> rows;
  std::uint64_t end = 0;  // where the walk stopped
};

// The braces fill Walked by position, so their order must follow its members.
Walked walk_in_pieces(const std::string& bytes, std::size_t piece) {
  const StageResult got = run_reading_stages_in_pieces(bytes, piece);
  return {got.failure, got.report.colors, got.rows, got.walk_end};
}

// Sub-blocks of 1 to 10 bytes, `count` of them (the builder adds the
// terminator).
std::string short_sub_blocks(int count) {
  std::string d;
  for (int i = 0; i < count; ++i) {
    // Lengths run from 1 to 10 and never reach 0, which would end the chain early. Ten sub-blocks
    // take 55 data bytes and 10 length bytes.
    const int n = 1 + i % 10;
    d += char(n);
    d += std::string(n, char(0x3B + i % 3));  // ';', '<' and '='
  }
  return d;
}

// The walk must not depend on where its reads fall: every block kind, cut
// at each byte, long chains of sub-blocks and ';' bytes inside data, read
// in small pieces, end as they do read whole.
TEST(Walker, PiecesOfAnySizeWalkAsOneBuffer) {
  ImageSpec local = image(0x80 | 0x40 | 2);  // interlaced, eight-entry local table
  ImageSpec pixels;
  pixels.width = pixels.height = 8;
  pixels.pixels = std::string(64, '\x01');
  ImageSpec semicolons = code_size(2);
  semicolons.data = std::string("\x03;;;\x02;;", 7);
  GifBuilder every_kind = start();
  every_kind.graphic_control(5, 1)
      .comment("a;b!c,d")
      .loop()
      .extension(0x01, {std::string(12, '\0'), "plain"})
      .extension(0x99, {"unknown label"})
      .image(local)
      .image(pixels)
      .image(semicolons)
      .trailer()
      .raw(std::string(";\0\0", 3));
  ImageSpec chain = image();
  chain.data = short_sub_blocks(3000);  // ~18 KB: the whole-buffer walk guesses ahead
  ImageSpec long_blocks = image(0x40);
  long_blocks.code_stream = std::string(40 * 255 + 17, '\x3B');

  struct Case {
    const char* what;
    std::string bytes;
    Failure failure;
  } cases[] = {
      {"every kind of block", every_kind.data, Failure::none},
      {"a long chain of short sub-blocks", start().image(chain).image(image(0x40)).trailer().data,
       Failure::none},
      {"a long chain of full sub-blocks", start().image(long_blocks).comment(";").trailer().data,
       Failure::none},
      {"';' only inside data", start().image(semicolons).comment(";;").data,
       Failure::no_terminator},
      {"stray bytes before an image",
       start().image(image()).raw(std::string(20, ';')).byte(0).image(image()).data,
       Failure::unexpected_data},
  };
  std::vector<std::string> prefixes;
  for (std::size_t n = 0; n < every_kind.size(); ++n)
    prefixes.push_back(every_kind.data.substr(0, n));
  // The chains cut near their ends, and at a spread of points before.
  for (const Case& c : {cases[1], cases[2]})
    for (std::size_t n = start().size(); n < c.bytes.size(); n += n + 300 < c.bytes.size() ? 97 : 1)
      prefixes.push_back(c.bytes.substr(0, n));

  auto same_walk = [](const std::string& bytes, const Walked& whole) {
    for (std::size_t piece : {1, 2, 3, 13, 787, 4096}) {
      SCOPED_TRACE(testing::Message() << "pieces of " << piece);
      const Walked w = walk_in_pieces(bytes, piece);
      ASSERT_EQ(w.failure, whole.failure);
      ASSERT_EQ(w.end, whole.end);
      ASSERT_EQ(w.colors, whole.colors);
      ASSERT_EQ(w.rows, whole.rows);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Walked whole = walk_in_pieces(c.bytes, stream_buffer_size);
    EXPECT_EQ(whole.failure, c.failure);
    same_walk(c.bytes, whole);
  }
  for (const std::string& bytes : prefixes) {
    SCOPED_TRACE(testing::Message() << "cut after " << bytes.size() << " bytes");
    same_walk(bytes, walk_in_pieces(bytes, stream_buffer_size));
  }
}

}  // namespace
