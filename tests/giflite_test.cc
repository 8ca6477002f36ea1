// The GifLite check through the whole program: the "GifLite'd" row, and a
// marked file judged only when /g asks for it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "harness/screen.h"
#include "pictoll_test_util.h"

namespace {

using gifgen::GifBuilder;

using pictoll_test::banner_bytes;
using pictoll_test::log_header_bytes;
using pictoll_test::row_bytes;

// 8 x 8, four colours, one image; with the mark as its first block.
std::string gif(bool marked) {
  GifBuilder b;
  // In the packed byte 0x81 the top bit announces a global colour table and the low three bits,
  // here 1, give its size as 2^(1+1) = 4 entries. It has to agree with color_table(4), or a reader
  // would take the blocks after the table from the wrong offset.
  b.header("GIF89a", 8, 8, 0x81).color_table(4);
  if (marked) b.application("GIFLITE1", "1.0", "");
  return b.image({}).trailer().data;
}

TEST(GifLite, RowAndVerdict) {
  struct Case {
    const char* what;
    bool marked;
    std::vector<std::string> args;
    const char* row;  // the "GifLite'd" value, or nullptr for no row
    int status;
    bool message;  // "X.GIF is a GIFLITE GIF!" and the "G " flag
  } cases[] = {
      {"unmarked, /g", false, {"/g"}, "no", 0, false},
      {"marked, /g", true, {"/g"}, "yes", 32, true},
      {"marked, /g /r", true, {"/g", "/r"}, "yes", 252, true},
      {"unmarked, /g /i", false, {"/g", "/i"}, "no", 0, false},
      {"marked, /g /i", true, {"/g", "/i"}, "yes", 32, true},
      {"marked, no /g", true, {}, nullptr, 0, false},
      {"marked, /r without /g", true, {"/r"}, nullptr, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string bytes = gif(c.marked);
    write_file(dir.file("X.GIF"), bytes);
    set_mtime(dir.file("X.GIF"), 1996, 7, 4);
    std::vector<std::string> args = {"X.GIF", "/lt.log"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = pictoll_test::run_plain(dir, args);
    bool walked = true;
    for (const std::string& a : c.args) walked &= a != "/i";
    const std::string size = std::to_string(bytes.size());
    std::string expected =
        banner_bytes + row_bytes("filename", "X.GIF") + row_bytes("type", "GIF89a") +
        row_bytes("file size", size) + row_bytes("date", "07-04-96") + row_bytes("width", "8") +
        row_bytes("height", "8") + row_bytes("Global Map", "yes") + row_bytes("colors", "4");
    if (c.row) expected += row_bytes("GifLite'd", c.row);
    if (walked) expected += row_bytes("Interlaced", "no");
    expected += row_bytes("image size", size) + "\r\n";
    if (c.message) expected += "\r\nX.GIF is a GIFLITE GIF!\r\n";
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.out, expected) << r;
    EXPECT_EQ(read_file(dir.file("t.log")),
              log_header_bytes + "X.GIF" + std::string(9, ' ') + std::string(7 - size.size(), ' ') +
                  size + "  07-04-96     8    8    4  " + (c.message ? "G " : "") + "\r\n");
  }
}

TEST(GifLite, RowColoursOnTheTerminal) {
  TempDir dir;
  write_file(dir.file("X.GIF"), gif(true));
  const RunResult r = pictoll_test::run_plain(dir, {"X.GIF", "/g"}, true);
  ASSERT_EQ(r.status, 32) << r;
  const Screen s = screen_of(r);
  EXPECT_TRUE(s.unknown_sequences().empty());
  const std::vector<std::string> lines = s.lines();
  int at = -1;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].starts_with("GifLite'd")) at = int(i);
  ASSERT_GT(at, 0) << r;
  EXPECT_EQ(lines[at], "GifLite'd........yes");
  EXPECT_TRUE(lines[at - 1].starts_with("colors")) << r;
  EXPECT_TRUE(lines[at + 1].starts_with("Interlaced")) << r;
  EXPECT_EQ(s.attr_line(at, {{2, 'g'}, {11, 'c'}, {14, 'y'}, {7, '.'}}, 21),
            "gggggggggccccccccyyy.");
}

}  // namespace
