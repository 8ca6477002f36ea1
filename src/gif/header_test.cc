#include "gif/header.h"

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/reading_stages.h"

namespace {

using gifgen::GifBuilder;

TEST(Header, SignatureAndScreenDescriptor) {
  struct Case {
    const char* what;
    std::string bytes;
    Failure failure;
  } cases[] = {
      {"empty file", "", Failure::not_a_gif},
      {"short file", "GIF8", Failure::not_a_gif},
      {"lower case", GifBuilder{}.header("gif89a").color_table(2).trailer().data,
       Failure::not_a_gif},
      {"other version", GifBuilder{}.header("GIF88a").trailer().data, Failure::not_a_gif},
      {"zero byte", GifBuilder{}.header(std::string("GIF8\0a", 6)).trailer().data,
       Failure::not_a_gif},
      {"GIF87a", GifBuilder{}.header("GIF87a").trailer().data, Failure::none},
      {"GIF89a", GifBuilder{}.header("GIF89a").trailer().data, Failure::none},
      {"sorted global table, 89a",
       GifBuilder{}.header("GIF89a", 1, 1, 0x88).color_table(2).trailer().data,
       Failure::reserved_bit},
      {"sort bit, 87a", GifBuilder{}.header("GIF87a", 1, 1, 0x08).trailer().data,
       Failure::reserved_bit},
      {"aspect ratio set", GifBuilder{}.header("GIF89a", 1, 1, 0, 0, 49).trailer().data,
       Failure::reserved_byte},
      {"cut inside the width", "GIF89a\x05", Failure::reserved_bit},
      {"cut after the packed byte", GifBuilder{}.header().truncate(11).data,
       Failure::reserved_byte},
      {"cut after the background", GifBuilder{}.header().truncate(12).data, Failure::reserved_byte},
  };
  for (const Case& c : cases) EXPECT_EQ(run_reading_stages(c.bytes).failure, c.failure) << c.what;
}

TEST(Header, FieldsAndDefaults) {
  StageResult r = run_reading_stages(
      GifBuilder{}.header("GIF87a", 40000, 480, 0x80 | 0x70 | 7).color_table(256).trailer().data);
  ASSERT_EQ(r.failure, Failure::none);
  EXPECT_STREQ(r.report.signature, "GIF87a");
  // Above 32767, so a width kept in a signed 16-bit value would show here.
  EXPECT_EQ(r.report.width, 40000);
  EXPECT_EQ(r.report.height, 480);
  EXPECT_TRUE(r.report.global_map);
  EXPECT_EQ(r.report.colors, 256);
  EXPECT_EQ(r.walk_start, 13u + 768u);

  r = run_reading_stages(GifBuilder{}.header("GIF89a", 320, 200, 3).trailer().data);
  EXPECT_FALSE(r.report.global_map);
  EXPECT_EQ(r.report.colors, 16);  // from the size bits, table or not
  EXPECT_EQ(r.walk_start, 13u);    // nothing passed over
}

TEST(Header, ValuesReadPastTheEnd) {
  // A read past the end gives -1: the width's high byte reads 0xFF.
  StageResult r = run_reading_stages("GIF89a\x05");
  // The file fails on the reserved bit, yet these fields can be checked because they are stored
  // before that test.
  EXPECT_EQ(r.report.width, 0xFF05);
  EXPECT_EQ(r.report.height, 0xFFFF);
  EXPECT_TRUE(r.report.global_map);
}

TEST(Header, LastByteReadForTheProbe) {
  std::string table = gifgen::color_table_bytes(2);
  table.back() = '\x21';
  StageResult r = run_reading_stages(
      GifBuilder{}.header("GIF89a", 1, 1, 0x80).color_table(table).trailer().data);
  EXPECT_EQ(r.last_byte, 0x21);
  r = run_reading_stages(GifBuilder{}.header().trailer().data);
  EXPECT_EQ(r.last_byte, 0);  // the aspect byte
  // A table cut short: the last read gave end of file.
  r = run_reading_stages(GifBuilder{}.header("GIF89a", 1, 1, 0x87).color_table(2).data, [] {
    CheckOptions o;
    o.skip_integrity = true;
    return o;
  }());
  EXPECT_EQ(r.last_byte, -1);
}

}  // namespace
