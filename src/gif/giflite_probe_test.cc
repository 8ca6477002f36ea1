#include "gif/giflite_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gif/gif_stream.h"
#include "gif/held_events.h"
#include "gifgen/gif_builder.h"
#include "gifgen/lzw.h"
#include "harness/reading_stages.h"

namespace {

using gifgen::GifBuilder;
using gifgen::ImageSpec;

// A header with a two-entry global table (no 0x21 in it), ready for blocks.
GifBuilder start() { return std::move(GifBuilder{}.header("GIF89a", 4, 4, 0x80).color_table(2)); }
const std::size_t header_end = 13 + 6;

// The GifLite mark: an application extension whose identifier starts with
// "GIFLITE"; `eighth` completes the eight identifier bytes.
GifBuilder& mark(GifBuilder& b, char eighth = '1') {
  return b.application(std::string("GIFLITE") + eighth, "1.0", "");
}
GifBuilder marked(char eighth = '1') {
  GifBuilder b = start();
  mark(b, eighth);
  return std::move(b.image({}).trailer());
}

std::string with_table(const std::string& rgb) {
  return GifBuilder{}.header("GIF89a", 4, 4, 0x80).color_table(rgb).data;
}

ImageSpec local_table(const std::string& table) {
  ImageSpec s;
  s.packed = 0x82;  // eight entries
  s.local_table = table + std::string(24 - table.size(), '\x10');
  return s;
}

ImageSpec image_data(const std::string& payload) {
  ImageSpec s;
  s.data = std::string(1, char(payload.size())) + payload + std::string(1, '\0');
  return s;
}

const std::string mark_bytes =
    std::string("\x21\xFF\x0B", 3) + "GIFLITE1" + "1.0" + std::string(1, '\0');

struct Case {
  const char* what;
  std::string bytes;
  bool giflite;
};

std::vector<Case> probe_cases() {
  GifBuilder gce = start();
  gce.graphic_control();
  GifBuilder comment = start();
  comment.comment("x");
  GifBuilder after_image = start();
  after_image.image({});
  return {
      {"the mark first after the header", marked().data, true},
      {"eighth byte '\\0'", marked('\0').data, true},
      {"eighth byte 'x'", marked('x').data, true},
      {"eighth byte 0xFF", marked('\xFF').data, true},
      {"a graphic control extension before it", mark(gce).image({}).trailer().data, false},
      {"a comment before it", mark(comment).image({}).trailer().data, false},
      // The scan knows no blocks: an image without a 0x21 byte is passed over.
      {"after an image holding no 0x21", mark(after_image).trailer().data, true},
      {"another identifier",
       start().loop().application("GIFLITE1", "1.0", "").image({}).trailer().data, false},
      {"GIFLITX1", start().application("GIFLITX1", "1.0", "").image({}).trailer().data, false},
      {"lower case", start().application("giflite1", "1.0", "").image({}).trailer().data, false},
      {"mixed case", start().application("GifLite1", "1.0", "").image({}).trailer().data, false},
      {"a zero byte inside the seven",
       start().application(std::string("GIFLIT\0E", 8), "1.0", "").image({}).trailer().data, false},
      {"block size 10",
       start()
           .raw(std::string("\x21\xFF\x0A", 3) + "GIFLITE1.0" + std::string(1, '\0'))
           .image({})
           .trailer()
           .data,
       false},
      {"block size 12",
       start()
           .raw(std::string("\x21\xFF\x0C", 3) + "GIFLITE11.00" + std::string(1, '\0'))
           .image({})
           .trailer()
           .data,
       false},
      {"label 0xFE",
       start()
           .raw(std::string("\x21\xFE\x0B", 3) + "GIFLITE11.0" + std::string(1, '\0'))
           .image({})
           .trailer()
           .data,
       false},
      {"no 0x21 at all", start().image({}).trailer().data, false},
      {"no 0x21 and no global table", GifBuilder{}.header().image({}).trailer().data, false},
      {"cut inside the identifier", start().raw(std::string("\x21\xFF\x0B", 3) + "GIFLI").data,
       false},
      {"cut after the introducer", start().byte(0x21).data, false},
      {"the mark in a local colour table",
       start().image(local_table(mark_bytes.substr(0, 10))).trailer().data, true},
      {"a 0x21 in a local colour table hides a later mark",
       [] {
         GifBuilder b = start();
         b.image(local_table("\x21\x10\x10"));
         return mark(b).image({}).trailer().data;
       }(),
       false},
      {"the mark in image data", start().image(image_data(mark_bytes.substr(0, 10))).trailer().data,
       true},
      {"a 0x21 in image data hides a later mark",
       [] {
         GifBuilder b = start();
         b.image(image_data("\x21\x10"));
         return mark(b).image({}).trailer().data;
       }(),
       false},
      // The last byte of the global table is the introducer; the mark's own
      // introducer is then tested as the label.
      {"a global table ending in 0x21, then the mark",
       with_table(std::string("\0\0\0\xFF\xFF\x21", 6)) + mark_bytes +
           GifBuilder{}.image({}).trailer().data,
       false},
      {"a global table ending in 0x21, then the rest of the mark",
       with_table(std::string("\0\0\0\xFF\xFF\x21", 6)) + mark_bytes.substr(1) + ";", true},
      {"a global table ending in 0x21 and nothing after it",
       with_table(std::string("\0\0\0\xFF\xFF\x21", 6)), false},
      {"a 0x21 in the middle of the global table is not seen",
       with_table(std::string("\0\x21\0\xFF\xFF\xFF", 6)) + mark_bytes + ";", true},
  };
}

TEST(GifLiteProbe, MarkIsTheFirst0x21AfterTheHeader) {
  CheckOptions o;
  o.giflite_check = true;
  for (const Case& c : probe_cases()) {
    if (std::string(c.what).starts_with("no 0x21")) {
      ASSERT_EQ(c.bytes.find('\x21'), std::string::npos) << c.what;
    }
    EXPECT_EQ(run_reading_stages(c.bytes, o).report.giflite, c.giflite) << c.what;
  }
}

TEST(GifLiteProbe, NoGlobalTableStartsTheScanAfterTheAspectByte) {
  std::string bytes = GifBuilder{}.header().data + mark_bytes + ";";
  CheckOptions o;
  o.giflite_check = true;
  StageResult r = run_reading_stages(bytes, o);
  EXPECT_TRUE(r.report.giflite);
  EXPECT_EQ(r.walk_start, 13u);
}

// Without the check nothing is looked for; with it the walk reads the same
// bytes from the same offset, whatever the probe read.
TEST(GifLiteProbe, WalkAfterTheProbeIsTheWalkWithoutIt) {
  CheckOptions on;
  on.giflite_check = true;
  for (const Case& c : probe_cases()) {
    SCOPED_TRACE(c.what);
    StageResult without = run_reading_stages(c.bytes);
    StageResult with = run_reading_stages(c.bytes, on);
    EXPECT_FALSE(without.report.giflite);
    EXPECT_EQ(with.failure, without.failure);
    EXPECT_EQ(with.walk_start, without.walk_start);
    EXPECT_EQ(with.report.colors, without.report.colors);
    EXPECT_EQ(with.rows, without.rows);
  }
}

TEST(GifLiteProbe, RunsWithIntegrityChecksSuppressed) {
  CheckOptions o;
  o.giflite_check = true;
  o.skip_integrity = true;
  StageResult r = run_reading_stages(marked().data, o);
  EXPECT_TRUE(r.report.giflite);
  EXPECT_EQ(r.walk_start, header_end);
  // A file the walk would reject is still probed.
  r = run_reading_stages(start().byte(7).raw(mark_bytes).data, o);
  EXPECT_EQ(r.failure, Failure::none);
  EXPECT_TRUE(r.report.giflite);
}

// The scan may run far past the reader's buffer before it finds the 0x21 or
// the end of the file; the stream must still go back to the header's end.
TEST(GifLiteProbe, ScanAcrossBufferBoundaries) {
  CheckOptions on;
  on.giflite_check = true;
  ImageSpec big;
  big.code_stream = std::string(2 * stream_buffer_size + 100, '\x55');
  GifBuilder long_image = start();
  long_image.image(big);
  struct Big {
    const char* what;
    std::string bytes;
    bool giflite;
  } cases[] = {
      {"no 0x21 in a long file", GifBuilder(long_image).trailer().data, false},
      {"the mark after a long image", mark(long_image).trailer().data, true},
  };
  for (const Big& c : cases) {
    SCOPED_TRACE(c.what);
    StageResult with = run_reading_stages(c.bytes, on);
    StageResult without = run_reading_stages(c.bytes);
    EXPECT_EQ(with.report.giflite, c.giflite);
    EXPECT_EQ(without.failure, Failure::none);
    EXPECT_EQ(with.failure, Failure::none);
    EXPECT_EQ(with.walk_start, header_end);
  }
  // The mark split at the end of the first buffer, at every point: the
  // probe reads on into the next block and still comes back.
  for (std::size_t before = 0; before < mark_bytes.size(); ++before) {
    SCOPED_TRACE(before);
    std::string bytes = start().data;
    bytes += std::string(stream_buffer_size - before - bytes.size(), '\0');
    bytes += mark_bytes + ";";
    ASSERT_EQ(bytes.find('\x21'), stream_buffer_size - before);
    StageResult with = run_reading_stages(bytes, on);
    StageResult without = run_reading_stages(bytes);
    EXPECT_TRUE(with.report.giflite);
    EXPECT_EQ(with.failure, without.failure);
    EXPECT_EQ(with.walk_start, header_end);
  }
}

// What the probe and the walk after it end with over bytes in memory, read
// `piece` bytes at a time.
struct Probed {
  Failure failure = Failure::none;
  bool giflite = false;
  std::uint64_t walk_start = 0;
  std::vector<bool> rows;
  std::uint16_t colors = 0;
  std::uint64_t bytes_read = 0;
};

Probed probe_in_pieces(const std::string& bytes, std::size_t piece, bool probe = true) {
  CheckOptions o;
  o.giflite_check = probe;
  const StageResult got = run_reading_stages_in_pieces(bytes, piece, o);
  return {got.failure, got.report.giflite, got.walk_start,
          got.rows,    got.report.colors,  got.bytes_read};
}

constexpr std::size_t small_pieces[] = {1, 2, 3, 13, 787, 4096};

// Read in small pieces, each case's 0x21 lies in a later buffer than the
// header's end, and marks and sub-blocks straddle buffers: the verdict, the
// walk's start and everything the walk shows, rows in order, are those of
// one buffer, and of the walk without the probe.
TEST(GifLiteProbe, PiecesOfAnySizeProbeAsOneBuffer) {
  std::vector<Case> cases = probe_cases();
  ImageSpec interlaced;
  interlaced.packed = 0x40;
  GifBuilder rows = start();
  rows.image({}).image(interlaced).image(image_data("no mark"));
  ImageSpec longer;
  longer.code_stream = std::string(5000, '\x55');
  cases.push_back(
      {"rows before the mark", mark(rows).image(longer).image(interlaced).trailer().data, true});
  cases.push_back({"the mark after 5000 bytes of data",
                   [&] {
                     GifBuilder b = start();
                     b.image(longer);
                     return mark(b).trailer().data;
                   }(),
                   true});
  cases.push_back(
      {"no 0x21 in 5000 bytes of data", start().image(longer).image(longer).trailer().data, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Probed whole = probe_in_pieces(c.bytes, stream_buffer_size);
    const Probed unprobed = probe_in_pieces(c.bytes, stream_buffer_size, false);
    ASSERT_EQ(whole.giflite, c.giflite);
    ASSERT_EQ(whole.failure, unprobed.failure);
    ASSERT_EQ(whole.rows, unprobed.rows);
    for (std::size_t piece : small_pieces) {
      SCOPED_TRACE(testing::Message() << "pieces of " << piece);
      const Probed p = probe_in_pieces(c.bytes, piece);
      EXPECT_EQ(p.giflite, whole.giflite);
      EXPECT_EQ(p.failure, whole.failure);
      EXPECT_EQ(p.walk_start, whole.walk_start);
      EXPECT_EQ(p.rows, whole.rows);
      EXPECT_EQ(p.colors, whole.colors);
      // Without a 0x21 the walk made on the way serves its turn: every
      // byte is read once.
      if (c.bytes.find('\x21', header_end - 1) == std::string::npos) {
        EXPECT_EQ(p.bytes_read, c.bytes.size());
      }
    }
  }
}

// The mark split over two buffers at every point, its 0x21 in a later buffer
// than the header's end, or the first byte of one.
TEST(GifLiteProbe, MarkSplitOverPieces) {
  for (std::size_t piece : small_pieces) {
    // A boundary past the header's buffer and a whole mark after it.
    const std::size_t boundary = (header_end / piece + 2) * piece + mark_bytes.size();
    for (std::size_t before = 0; before < mark_bytes.size(); ++before) {
      SCOPED_TRACE(testing::Message()
                   << "pieces of " << piece << ", " << before << " bytes before the boundary");
      std::string bytes = start().data;
      bytes += std::string(boundary - before - bytes.size(), '\0');
      bytes += mark_bytes + ";";
      ASSERT_EQ(bytes.find('\x21'), boundary - before);
      const Probed p = probe_in_pieces(bytes, piece);
      EXPECT_TRUE(p.giflite);
      EXPECT_EQ(p.walk_start, header_end);
      EXPECT_EQ(p.failure, probe_in_pieces(bytes, stream_buffer_size, false).failure);
    }
  }
}

// A 4 x 2 image of `codes` (minimum code size 2: 4 clears, 5 ends).
ImageSpec coded(const std::vector<int>& codes, int packed = 0) {
  ImageSpec s;
  s.width = 4;
  s.height = 2;
  s.packed = packed;
  s.code_stream = gifgen::pack_codes(2, codes).bytes;
  return s;
}

// The events of the reading stages but the probe's answer, which only a
// probe tells.
std::vector<std::string> walk_events(const StageResult& r) {
  std::vector<std::string> told;
  for (const std::string& t : r.told)
    if (!t.starts_with("giflite")) told.push_back(t);
  return told;
}

// With --decode the walk made on the probe's way tells, at its turn, what a
// walk made then tells, in the same order: each image's data right after
// its row, and no row after an image whose data failed.
TEST(GifLiteProbe, WalkMadeOnTheWayTellsItsEventsInTheWalksOrder) {
  // Four colours: the codes below index them all.
  auto four = [] { return std::move(GifBuilder{}.header("GIF89a", 4, 4, 0x81).color_table(4)); };
  const ImageSpec sound = coded({4, 0, 1, 2, 3, 0, 1, 2, 3, 5});
  const ImageSpec no_end = coded({4, 0, 1, 2, 3, 0, 1, 2, 3}, 0x40);
  const ImageSpec extra = coded({4, 0, 1, 2, 3, 0, 1, 2, 3, 1, 5});
  const ImageSpec bad = coded({4, 0, 7, 1, 5});
  struct Case {
    const char* what;
    std::string bytes;
    bool strict;
    Failure failure;
  } cases[] = {
      {"warnings between sound images",
       four().image(sound).image(no_end).image(sound).image(extra).trailer().data, false,
       Failure::none},
      {"damage in the middle", four().image(no_end).image(bad).image(sound).trailer().data, false,
       Failure::bad_image_data},
      {"a warning that fails when strict",
       four().image(sound).image(extra).image(no_end).trailer().data, true,
       Failure::bad_image_data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.bytes.find('\x21', header_end - 1),
              std::string::npos);  // so the walk is made on the way
    CheckOptions o;
    o.decode = true;
    o.decode_strict = c.strict;
    const StageResult without = run_reading_stages(c.bytes, o);
    o.giflite_check = true;
    const StageResult with = run_reading_stages(c.bytes, o);
    EXPECT_EQ(with.bytes_read, c.bytes.size());  // read once: the walk was made on the way
    EXPECT_EQ(with.failure, c.failure);
    EXPECT_EQ(without.failure, c.failure);
    EXPECT_EQ(walk_events(with), walk_events(without));
  }
  // What the walk's turn tells, in order (offsets left out).
  CheckOptions o;
  o.decode = o.giflite_check = true;
  std::vector<std::string> told = run_reading_stages(cases[1].bytes, o).told;
  for (std::string& t : told) t = t.substr(0, t.find(" at "));
  EXPECT_EQ(told, (std::vector<std::string>{"screen 4x4", "colors 4", "giflite no", "walk",
                                            "image interlaced", "data 1 warning", "image",
                                            "data 2 failed"}));
}

// A file of more images than can be held for a listener that keeps every
// row: the walk made on the way is given up, and the walk at its turn tells
// them all. For one that keeps only the first rows the rest are counted,
// the walk is held whatever their number and the file is read once.
TEST(GifLiteProbe, WalkOnTheWayOfMoreImagesThanCanBeHeld) {
  const std::uint64_t images = HeldEvents::max_rows + 1;
  const std::string image("\x2C\0\0\0\0\0\0\0\0\0\x02\0", 12);  // no pixels, no data
  std::string bytes = start().data;
  bytes.reserve(bytes.size() + images * image.size() + 1);
  for (std::uint64_t i = 0; i < images; ++i) bytes += image;
  bytes += ';';
  CheckOptions on;
  on.giflite_check = true;

  const StageResult every_row = run_reading_stages(bytes, on);
  EXPECT_EQ(every_row.failure, Failure::none);
  EXPECT_EQ(every_row.rows.size(), images);
  EXPECT_EQ(every_row.counted, 0u);
  EXPECT_GT(every_row.bytes_read, bytes.size());  // given up: read again at the walk's turn

  const StageResult first_rows = run_reading_stages(bytes, on, {1000, 0});
  EXPECT_EQ(first_rows.failure, Failure::none);
  EXPECT_EQ(first_rows.rows.size(), 1000u);
  EXPECT_EQ(first_rows.counted, images - 1000);
  EXPECT_EQ(first_rows.bytes_read, bytes.size());
}

}  // namespace
