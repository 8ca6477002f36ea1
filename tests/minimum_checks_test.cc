// The minimum checks through the whole program: which shortfalls a file has,
// the messages after the report block, the log's fail flags and the exit
// status a batch script acts on.
#include <unistd.h>

#include <cstdint>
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
using pictoll_test::log_record_bytes;
using pictoll_test::row_bytes;

// 640 x 480, sixteen colours, one image; optionally with the GifLite mark
// and bytes after the trailer.
std::string gif(unsigned width = 640, unsigned height = 480, int table_bits = 4,
                bool marked = false, const std::string& after = "") {
  GifBuilder b;
  b.header("GIF89a", width, height, 0x80 | (table_bits - 1)).color_table(1 << table_bits);
  if (marked) b.application("GIFLITE1", "1.0", "");
  b.image({}).trailer().raw(after);
  return b.data;
}

// What a run is expected to report of one file. report_block() turns it into screen rows and
// record() into a log line, so a test that expects the two to differ needs two Facts.
struct Facts {
  std::string name;
  std::uint64_t file_size;
  std::string date;  // as shown: mm-dd-yy
  unsigned width, height, colors;
  // giflite_row says whether the row appears at all, giflite what it says; the second has no
  // effect on the block while the first is false.
  bool giflite_row = false, giflite = false;
  // The size up to the end of the GIF, without bytes after the trailer. It differs from file_size
  // only for files with such excess.
  std::uint64_t image_size;
};

// The report block as shown without a terminal: the rows and the line break
// that closes the block.
std::string report_block(const Facts& f) {
  std::string s = row_bytes("filename", f.name) + row_bytes("type", "GIF89a") +
                  row_bytes("file size", std::to_string(f.file_size)) + row_bytes("date", f.date) +
                  row_bytes("width", std::to_string(f.width)) +
                  row_bytes("height", std::to_string(f.height)) + row_bytes("Global Map", "yes") +
                  row_bytes("colors", std::to_string(f.colors));
  if (f.giflite_row) s += row_bytes("GifLite'd", f.giflite ? "yes" : "no");
  return s + row_bytes("Interlaced", "no") + row_bytes("image size", std::to_string(f.image_size)) +
         "\r\n";
}

// What follows the block: one line per message, then one line break.
std::string after_block(const std::vector<std::string>& messages) {
  // Messages "a" and "b" give "\r\na\r\nb\r\n". Without messages the result is empty, as not even
  // the closing line break is expected then.
  std::string s;
  for (const std::string& m : messages) s += "\r\n" + m;
  return messages.empty() ? s : s + "\r\n";
}

// The log takes image_size, not file_size. The flags are letters with a space after each, such as
// "W H ", or an empty string when nothing is flagged.
std::string record(const Facts& f, const std::string& flags) {
  return log_record_bytes(f.name, f.image_size, f.date, f.width, f.height, f.colors, flags);
}

// The kind of file a case runs on. The two dated ones have the same bytes as plain and differ only
// in the modification time they are given.
enum class Fixture { plain, marked, excess, dated_1993, dated_1992 };

// One run on a single file and all it should yield. The messages and flags are listed in the order
// the program puts them out, which need not be the order of args.
struct Case {
  const char* what;
  Fixture fixture;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> messages;  // after the report block
  std::string flags;                  // of the log record
};

// Each case once as given and once quiet: the quiet run shows nothing at
// all and yields the same status and log.
void check_single_file(const Case& c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  const std::string path = dir.file("X.GIF");
  // The three zero bytes are built by count, since a string made from a literal would end at its
  // first zero.
  const std::string bytes = gif(640, 480, 4, c.fixture == Fixture::marked,
                                c.fixture == Fixture::excess ? std::string(3, '\0') : "");
  Facts f{"X.GIF", bytes.size(), "03-15-94", 640, 480, 16, false, false, 0};
  // The excess is left out of the expected image size whether or not the case passes /t; only the
  // file size row counts it.
  f.image_size = c.fixture == Fixture::excess ? bytes.size() - 3 : bytes.size();
  // The "GifLite'd" row is expected when /g is among the arguments, whatever the file holds.
  for (const std::string& a : c.args) f.giflite_row |= a == "/g";
  f.giflite = c.fixture == Fixture::marked;
  int year = 1994;
  if (c.fixture == Fixture::dated_1993) year = 1993, f.date = "03-15-93";
  if (c.fixture == Fixture::dated_1992) year = 1992, f.date = "03-15-92";

  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    // Written afresh for each pass, because a run with /t may have cut the file and the quiet run
    // must start from the same bytes. The date is set after the write, which would otherwise
    // replace it with the current time.
    write_file(path, bytes);
    set_mtime(path, year, 3, 15);
    // A log of its own for each pass lets the whole file be compared with one header and one
    // record.
    const std::string log = quiet ? "q.log" : "n.log";
    std::vector<std::string> args = {"X.GIF"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("/l" + log);
    if (quiet) args.push_back("/q");
    const RunResult r = pictoll_test::run_plain(dir, args);
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.out, quiet ? "" : banner_bytes + report_block(f) + after_block(c.messages)) << r;
    EXPECT_EQ(read_file(dir.file(log)), log_header_bytes + record(f, c.flags));
  }
}

std::string size_plus(int delta) { return "/s" + std::to_string(gif().size() + delta); }

TEST(MinimumChecks, EachCheckFailsBelowItsMinimumAndPassesAtIt) {
  const std::string size = std::to_string(gif().size() + 1);
  const Case cases[] = {
      {"no minimums", Fixture::plain, {}, 0, {}, ""},
      {"width below", Fixture::plain, {"/w641"}, 1, {"X.GIF: Width is below Minimum of 641"}, "W "},
      {"width equal", Fixture::plain, {"/w640"}, 0, {}, ""},
      {"height below",
       Fixture::plain,
       {"/h481"},
       2,
       {"X.GIF: Height is below Minimum of 481"},
       "H "},
      {"height equal", Fixture::plain, {"/h480"}, 0, {}, ""},
      {"colours below",
       Fixture::plain,
       {"/c17"},
       4,
       {"X.GIF: Colors are below Minimum of 17 colors"},
       "C "},
      {"colours equal", Fixture::plain, {"/c16"}, 0, {}, ""},
      {"size below",
       Fixture::plain,
       {size_plus(1)},
       8,
       {"X.GIF: File Size below Minimum of " + size + " bytes"},
       "S "},
      {"size equal", Fixture::plain, {size_plus(0)}, 0, {}, ""},
      {"year below", Fixture::plain, {"/y1995"}, 16, {"X.GIF: Year before Minimum of 1995"}, "Y "},
      {"year equal", Fixture::plain, {"/y1994"}, 0, {}, ""},
      {"GifLite mark", Fixture::marked, {"/g"}, 32, {"X.GIF is a GIFLITE GIF!"}, "G "},
      {"width and height",
       Fixture::plain,
       {"/w641", "/h481"},
       3,
       {"X.GIF: Width is below Minimum of 641", "X.GIF: Height is below Minimum of 481"},
       "W H "},
      {"every check, in order",
       Fixture::marked,
       {"/y1995", "/g", "/s1000", "/c17", "/h481", "/w641"},
       63,
       {"X.GIF: Width is below Minimum of 641", "X.GIF: Height is below Minimum of 481",
        "X.GIF: Colors are below Minimum of 17 colors",
        "X.GIF: File Size below Minimum of 1000 bytes", "X.GIF: Year before Minimum of 1995",
        "X.GIF is a GIFLITE GIF!"},
       "W H C S Y G "},
  };
  for (const Case& c : cases) check_single_file(c);
}

// A mistyped minimum stops the run before the banner, quiet or not, and
// nothing is read, cut or logged: a gate must never take it for none.
TEST(MinimumChecks, MistypedMinimumIsRefused) {
  TempDir dir;
  const std::string bytes = gif(640, 480, 4, false, std::string(3, '\0'));
  const std::vector<std::vector<std::string>> cases = {
      {"/w=641"}, {"/width641"}, {"/w", "641"}, {"/q", "/y", "1995"}, {"/s--5"}};
  for (const std::vector<std::string>& later : cases) {
    const std::string named = later[0] == "/q" ? later[1] : later[0];
    SCOPED_TRACE(named);
    for (bool quiet : {false, true}) {
      write_file(dir.file("X.GIF"), bytes);
      std::vector<std::string> args = {"X.GIF", "/t", "/lrun.log"};
      if (quiet) args.push_back("/q");
      args.insert(args.end(), later.begin(), later.end());
      const RunResult r = pictoll_test::run_plain(dir, args);
      EXPECT_EQ(r.status, 255) << r;
      EXPECT_EQ(r.out, "\r\nERROR! Bad value in " + named + "!\r\n") << r;
      EXPECT_EQ(read_file(dir.file("X.GIF")), bytes) << "cut although refused";
      EXPECT_NE(::access(dir.file("run.log").c_str(), F_OK), 0) << "log written";
    }
  }
}

TEST(MinimumChecks, MinimumsShownAsGiven) {
  const Case cases[] = {
      {"16-bit minimum above 32767",
       Fixture::plain,
       {"/w40000"},
       1,
       {"X.GIF: Width is below Minimum of 40000"},
       "W "},
      {"16-bit -1",
       Fixture::plain,
       {"/c-1"},
       4,
       {"X.GIF: Colors are below Minimum of 65535 colors"},
       "C "},
      {"32-bit -1",
       Fixture::plain,
       {"/s-1"},
       8,
       {"X.GIF: File Size below Minimum of 4294967295 bytes"},
       "S "},
      {"year 93, file of 1993", Fixture::dated_1993, {"/y93"}, 0, {}, ""},
      {"year 93, file of 1992",
       Fixture::dated_1992,
       {"/y93"},
       16,
       {"X.GIF: Year before Minimum of 1993"},
       "Y "},
  };
  for (const Case& c : cases) check_single_file(c);
}

TEST(MinimumChecks, RelaxedMode) {
  const std::string size = std::to_string(gif().size() + 1);
  const std::string width_msg = "X.GIF: Width is below Minimum of 641";
  const std::string size_msg = "X.GIF: File Size below Minimum of " + size + " bytes";
  const std::string year_msg = "X.GIF: Year before Minimum of 1995";
  const Case cases[] = {
      {"nothing fails", Fixture::plain, {"/r"}, 0, {}, ""},
      {"width", Fixture::plain, {"/r", "/w641"}, 251, {width_msg}, "W "},
      {"colours",
       Fixture::plain,
       {"/r", "/c17"},
       251,
       {"X.GIF: Colors are below Minimum of 17 colors"},
       "C "},
      {"width and height",
       Fixture::plain,
       {"/r", "/w641", "/h481"},
       251,
       {width_msg, "X.GIF: Height is below Minimum of 481"},
       "W H "},
      {"size only", Fixture::plain, {"/r", size_plus(1)}, 8, {size_msg}, "S "},
      {"year only", Fixture::plain, {"/r", "/y1995"}, 16, {year_msg}, "Y "},
      {"size and year",
       Fixture::plain,
       {"/r", size_plus(1), "/y1995"},
       24,
       {size_msg, year_msg},
       "S Y "},
      {"width and size",
       Fixture::plain,
       {"/r", "/w641", size_plus(1)},
       251,
       {width_msg, size_msg},
       "W S "},
      {"width, size and year",
       Fixture::plain,
       {"/r", "/w641", size_plus(1), "/y1995"},
       251,
       {width_msg, size_msg, year_msg},
       "W S Y "},
      {"GifLite alone", Fixture::marked, {"/r", "/g"}, 252, {"X.GIF is a GIFLITE GIF!"}, "G "},
      {"colours and GifLite",
       Fixture::marked,
       {"/r", "/g", "/c17"},
       252,
       {"X.GIF: Colors are below Minimum of 17 colors", "X.GIF is a GIFLITE GIF!"},
       "C G "},
      {"GifLite over everything",
       Fixture::marked,
       {"/r", "/g", "/w641", "/s1000", "/y1995"},
       252,
       {width_msg, "X.GIF: File Size below Minimum of 1000 bytes", year_msg,
        "X.GIF is a GIFLITE GIF!"},
       "W S Y G "},
  };
  for (const Case& c : cases) check_single_file(c);
}

TEST(MinimumChecks, TrimNoticeComesLast) {
  const Case cases[] = {
      {"trimmed, nothing fails", Fixture::excess, {"/t"}, 0, {"Trimmed 3 excess bytes"}, "T "},
      {"trimmed, width fails",
       Fixture::excess,
       {"/t", "/w641"},
       1,
       {"X.GIF: Width is below Minimum of 641", "Trimmed 3 excess bytes"},
       "W T "},
      {"trimmed, relaxed width",
       Fixture::excess,
       {"/t", "/r", "/w641"},
       251,
       {"X.GIF: Width is below Minimum of 641", "Trimmed 3 excess bytes"},
       "W T "},
      // The size check takes the size before the cut; the record shows
      // the size after it.
      {"trimmed below its minimum size",
       Fixture::excess,
       {"/t", size_plus(3)},
       0,
       {"Trimmed 3 excess bytes"},
       "T "},
      {"excess bytes kept",
       Fixture::excess,
       {"/w641"},
       1,
       {"X.GIF: Width is below Minimum of 641"},
       "W "},
  };
  for (const Case& c : cases) check_single_file(c);
}

// The colour count checked and logged is the largest table's, a local one
// included, while the "colors" row was shown before any image was read.
TEST(MinimumChecks, ColourCountIncludesLocalTables) {
  TempDir dir;
  gifgen::ImageSpec image;
  image.packed = 0x87;  // a local table of 256 entries
  const std::string bytes =
      GifBuilder{}.header("GIF89a", 640, 480, 0x80).color_table(2).image(image).trailer().data;
  write_file(dir.file("X.GIF"), bytes);
  set_mtime(dir.file("X.GIF"), 1994, 3, 15);
  Facts shown{"X.GIF", bytes.size(), "03-15-94", 640, 480, 2, false, false, bytes.size()};
  Facts logged = shown;
  logged.colors = 256;
  RunResult r = pictoll_test::run_plain(dir, {"X.GIF", "/c256", "/lpass.log"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, banner_bytes + report_block(shown)) << r;
  EXPECT_EQ(read_file(dir.file("pass.log")), log_header_bytes + record(logged, ""));
  r = pictoll_test::run_plain(dir, {"X.GIF", "/c257", "/lfail.log"});
  EXPECT_EQ(r.status, 4) << r;
  EXPECT_EQ(r.out, banner_bytes + report_block(shown) +
                       after_block({"X.GIF: Colors are below Minimum of 257 colors"}))
      << r;
  EXPECT_EQ(read_file(dir.file("fail.log")), log_header_bytes + record(logged, "C "));
}

// On a terminal the messages come in the start-up attribute, line for line
// after the block, and the cursor ends at the start of the line after the
// last one.
TEST(MinimumChecks, MessagesInTheStartUpAttribute) {
  TempDir dir;
  const std::string path = dir.file("X.GIF");
  const std::string bytes = gif(640, 480, 4, false, std::string(3, '\0'));
  write_file(path, bytes);
  set_mtime(path, 1994, 3, 15);
  const RunResult r = pictoll_test::run_plain(dir, {"X.GIF", "/t", "/w641", "/y1995"}, true);
  ASSERT_EQ(r.status, 17) << r;
  const Screen s = screen_of(r);
  EXPECT_TRUE(s.unknown_sequences().empty());
  const std::vector<std::string> lines = s.lines();
  ASSERT_GE(lines.size(), 5u) << r;
  const std::size_t n = lines.size();
  const std::vector<std::string> tail(lines.end() - 5, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"image size......." + std::to_string(bytes.size() - 3),
                                            "", "X.GIF: Width is below Minimum of 641",
                                            "X.GIF: Year before Minimum of 1995",
                                            "Trimmed 3 excess bytes"}))
      << r;
  for (std::size_t line = n - 4; line < n; ++line)
    EXPECT_EQ(s.attr_line(int(line), {{7, '.'}}), std::string(80, '.')) << "line " << line;
  EXPECT_EQ(s.cursor_line(), int(n));
  EXPECT_EQ(s.cursor_col(), 0);
}

// The minimums of the command line hold for every file of a batch run: a
// value one file stood in with never becomes the next file's minimum.
TEST(MinimumChecks, BatchRunCarriesNoDefaultToTheNextFile) {
  TempDir dir;
  const std::string big = gif(640, 480, 8, false, ""), small = gif(320, 200, 4, false, "");
  write_file(dir.file("A.GIF"), big);
  set_mtime(dir.file("A.GIF"), 1995, 6, 1);
  write_file(dir.file("B.GIF"), small);
  set_mtime(dir.file("B.GIF"), 1990, 6, 1);
  Facts a{"A.GIF", big.size(), "06-01-95", 640, 480, 256, false, false, big.size()};
  Facts b{"B.GIF", small.size(), "06-01-90", 320, 200, 16, false, false, small.size()};
  // B.GIF must be the smaller in size too, as it is in width, height, colours and year. Then a
  // value carried over from A.GIF would make it fail.
  ASSERT_GT(big.size(), small.size());

  // No minimums are given, so any message or flag for B.GIF would come from A.GIF's values.
  RunResult r = pictoll_test::run_plain(dir, {"*.GIF", "/lnone.log"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, banner_bytes + report_block(a) + report_block(b)) << r;
  EXPECT_EQ(read_file(dir.file("none.log")), log_header_bytes + record(a, "") + record(b, ""));

  r = pictoll_test::run_plain(dir, {"*.GIF", "/w400", "/c17", "/lgiven.log"});
  // The status stays 0 in this run of two files although B.GIF fails width and colours, which
  // would give 1 + 4 = 5 in a run on a single file. The failure shows in the messages and the log.
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, banner_bytes + report_block(a) + report_block(b) +
                       after_block({"B.GIF: Width is below Minimum of 400",
                                    "B.GIF: Colors are below Minimum of 17 colors"}))
      << r;
  // B.GIF's height of 200 and its year raise no flag, since only width and colours were given
  // minimums.
  EXPECT_EQ(read_file(dir.file("given.log")), log_header_bytes + record(a, "") + record(b, "W C "));
}

}  // namespace
