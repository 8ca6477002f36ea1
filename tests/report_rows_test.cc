// The report block of a file that passes: its rows, columns and colours, and
// where the report goes, in colour or as plain text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "pictoll_test_util.h"

namespace {

using gifgen::GifBuilder;
using gifgen::image_flags;
using gifgen::ImageSpec;
using gifgen::screen_flags;
using namespace pictoll_test;

// 640x480, a 4-entry global table, an interlaced image and a plain one.
std::string two_image_gif() {
  return GifBuilder{}
      .header("GIF89a", 640, 480, screen_flags(true, 2))
      .color_table(4)
      .image({.packed = image_flags(false, 2, true)})
      .comment("between the images")
      .image({.packed = image_flags(false, 2)})
      .trailer()
      .data;
}

Report two_image_report(std::size_t size) {
  Report r;
  r.name = "two.gif";
  r.file_size = size;
  r.date = "07-04-96";
  r.width = 640;
  r.height = 480;
  r.colors = 4;
  r.interlaced = {true, false};
  r.image_size = size;
  return r;
}

TEST(ReportRows, PassingFileOnATerminal) {
  TempDir dir;
  const std::string gif = two_image_gif();
  write_file(dir.file("two.gif"), gif);
  set_mtime(dir.file("two.gif"), 1996, 7, 4);

  const ProgramRun run = run_in(dir, {"two.gif"});
  const Report report = two_image_report(gif.size());
  const std::vector<std::string> rows = report_rows(report);
  ASSERT_EQ(run.result.status, 0) << run.result;
  ASSERT_EQ(run.screen.lines(), concat({banner_lines(), rows})) << run.result;

  const std::size_t first = banner_lines().size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    const std::string label = rows[i].substr(0, rows[i].find('.'));
    const std::string value = rows[i].substr(value_column);
    EXPECT_EQ(run.screen.attr_line(int(first + i), legend()), row_attrs(label, value));
  }
  // The block is closed on a fresh line in the start-up colours, which the
  // exit leaves in force.
  const int after = int(first + rows.size());
  EXPECT_EQ(run.screen.attr_line(after, legend()), attrs(0, '.'));
  EXPECT_EQ(run.screen.cursor_line(), after);
  EXPECT_EQ(run.screen.cursor_col(), 0);
  if (!testing_windows_build()) {  // see ends_in_default_colours
    EXPECT_EQ(run.screen.attr(), 7);
  }
  EXPECT_TRUE(ends_in_default_colours(run.result.terminal));
  EXPECT_TRUE(run.screen.unknown_sequences().empty()) << run.result;
  // POSIX: one complete sequence per change: reset, foreground, background.
  // (On Windows the console itself turns attributes into sequences.)
  if (!testing_windows_build()) {
    EXPECT_NE(run.result.terminal.find("\x1b[0;32;40m\r\r\nfilename\x1b[0;96;40m"
                                       ".........\x1b[0;93;40mtwo.gif"),
              std::string::npos)
        << run.result;
  }
}

TEST(ReportRows, DateRowShowsMonthDayAndYearLess1900) {
  struct Case {
    int year, month, day;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {1996, 7, 4, "07-04-96"},
      {2003, 12, 25, "12-25-103"},
      {1980, 1, 1, "01-01-80"},
      {2107, 12, 31, "12-31-207"},
      // A packed date holds 1980 to 2107: dates outside are held to the ends.
      {1975, 6, 15, "01-01-80"},
      {2150, 6, 15, "12-31-207"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TempDir dir;
    write_file(dir.file("d.gif"), gifgen::minimal_gif());
    set_mtime(dir.file("d.gif"), c.year, c.month, c.day);
    const ProgramRun run = run_in(dir, {"d.gif"});
    EXPECT_EQ(run.result.status, 0) << run.result;
    const auto lines = run.screen.lines();
    ASSERT_GT(lines.size(), 6u) << run.result;
    EXPECT_EQ(lines[6], row_line("date", c.shown));
  }
}

TEST(ReportRows, HeaderValuesAsTheFileHasThem) {
  struct Case {
    const char* name;
    std::string gif;
    Report expected;  // name, size and date filled in below
  };
  auto report = [](const char* type, unsigned w, unsigned h, bool map, unsigned colors,
                   std::vector<bool> interlaced) {
    Report r;
    r.type = type;
    r.width = w;
    r.height = h;
    r.global_map = map;
    r.colors = colors;
    r.interlaced = std::move(interlaced);
    return r;
  };
  const std::vector<Case> cases = {
      {"16-bit sizes shown unsigned",
       GifBuilder{}
           .header("GIF87a", 40000, 65535, screen_flags(true, 1))
           .color_table(2)
           .image({})
           .trailer()
           .data,
       report("GIF87a", 40000, 65535, true, 2, {false})},
      {"zero sizes",
       GifBuilder{}
           .header("GIF89a", 0, 0, screen_flags(true, 1))
           .color_table(2)
           .image({})
           .trailer()
           .data,
       report("GIF89a", 0, 0, true, 2, {false})},
      {"no global table: colours from the size bits all the same",
       GifBuilder{}.header("GIF89a", 3, 2, screen_flags(false, 8)).image({}).trailer().data,
       report("GIF89a", 3, 2, false, 256, {false})},
      // The walk raises the colour count later; the row shows the header's.
      {"a larger local table leaves the colors row alone",
       GifBuilder{}
           .header("GIF89a", 2, 2, screen_flags(true, 1))
           .color_table(2)
           .image({.width = 2, .height = 2, .packed = image_flags(true, 8, true)})
           .trailer()
           .data,
       report("GIF89a", 2, 2, true, 2, {true})},
      {"header and trailer only: no Interlaced row",
       GifBuilder{}.header("GIF89a", 5, 7, screen_flags(true, 3)).color_table(8).trailer().data,
       report("GIF89a", 5, 7, true, 8, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("v.gif"), c.gif);
    set_mtime(dir.file("v.gif"), 2001, 2, 3);
    Report expected = c.expected;
    expected.name = "v.gif";
    expected.file_size = expected.image_size = c.gif.size();
    expected.date = "02-03-101";
    const ProgramRun run = run_in(dir, {"v.gif"});
    EXPECT_EQ(run.result.status, 0) << run.result;
    EXPECT_EQ(run.screen.lines(), concat({banner_lines(), report_rows(expected)})) << run.result;
  }
}

// Where the report goes: standard output, whether it is a terminal or not.
// Escape sequences only when it is a terminal whose TERM is set and not
// dumb; a non-empty NO_COLOR drops the colours and keeps the clears, as /m
// does.
TEST(ReportRows, ReportGoesToStandardOutputWithEscapesOnlyForATerminal) {
  TempDir dir;
  const std::string gif = two_image_gif();
  write_file(dir.file("two.gif"), gif);
  set_mtime(dir.file("two.gif"), 1996, 7, 4);
  const std::vector<std::string> rows = report_rows(two_image_report(gif.size()));
  const std::vector<std::string> lines = concat({banner_lines(), rows});
  std::string plain = "PicToll v2.1\r\n\r\n";
  for (const std::string& r : rows) plain += "\r\n" + r;
  plain += "\r\n";

  {
    SCOPED_TRACE("no terminal");
    RunOptions o;
    o.terminal = false;
    const ProgramRun run = run_in(dir, {"two.gif"}, o);
    EXPECT_EQ(run.result.status, 0) << run.result;
    EXPECT_EQ(run.result.out, plain) << run.result;
    EXPECT_EQ(run.result.err, "");
  }
  {
    SCOPED_TRACE("terminal, standard output redirected");
    RunOptions o;
    o.capture_stdout = true;
    const ProgramRun run = run_in(dir, {"two.gif"}, o);
    EXPECT_EQ(run.result.status, 0) << run.result;
    if (testing_windows_build()) {  // the console keeps the report there
      EXPECT_EQ(run.result.out, "");
      EXPECT_EQ(run.screen.lines(), lines) << run.result;
    } else {
      EXPECT_EQ(run.result.out, plain) << run.result;
      EXPECT_EQ(run.result.terminal, "") << run.result;
    }
  }
  // POSIX only: a Windows console has its colours whatever TERM says.
  if (testing_windows_build()) return;
  for (const char* term : {"TERM=dumb", "TERM", "TERM="}) {
    SCOPED_TRACE(term);
    RunOptions o;
    o.env = {term};
    const ProgramRun run = run_in(dir, {"two.gif"}, o);
    EXPECT_EQ(run.result.status, 0) << run.result;
    EXPECT_EQ(run.screen.lines(), lines) << run.result;
    EXPECT_EQ(run.result.terminal.find('\x1b'), std::string::npos) << run.result;
  }
  RunOptions terminal;
  const ProgramRun coloured = run_in(dir, {"two.gif"}, terminal);
  const ProgramRun mono = run_in(dir, {"two.gif", "/m"}, terminal);
  ASSERT_NE(mono.result.terminal.find("\x1b[K"), std::string::npos) << mono.result;
  ASSERT_EQ(sgr_sequences(mono.result.terminal), std::vector<std::string>{}) << mono.result;
  for (const auto& [env, like] :
       {std::pair{"NO_COLOR=1", &mono}, std::pair{"NO_COLOR=", &coloured}}) {
    SCOPED_TRACE(env);
    RunOptions o;
    o.env = {env};
    const ProgramRun run = run_in(dir, {"two.gif"}, o);
    EXPECT_EQ(run.result.status, 0) << run.result;
    EXPECT_EQ(escaped(run.result.terminal), escaped(like->result.terminal));
  }
}

// A reader that goes away early (`| head`) costs the rest of the report,
// never the status a script tests: a run whose report is far larger than a
// pipe holds keeps its status 1, and the reader got the report's start.
TEST(ReportRows, ReaderThatClosesEarlyKeepsTheStatus) {
  if (testing_windows_build()) GTEST_SKIP() << "the Windows console keeps the report";
  TempDir dir;
  GifBuilder gif;
  gif.header("GIF89a", 1, 1, screen_flags(true, 1)).color_table(2);
  for (int i = 0; i < 15000; ++i) gif.image({});  // a row each: 300 KiB of report
  write_file(dir.file("many.gif"), gif.trailer().data);
  RunOptions o;
  o.program = "bash";
  o.env = {"PICTOLL=" + program_path()};
  o.args = {"-c",
            "\"$PICTOLL\" many.gif /w2 | head -c 14 > head.txt; echo \"status ${PIPESTATUS[0]}\""};
  o.cwd = dir.path();
  const RunResult r = run_program(o);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.terminal, "status 1\r\n") << r;
  EXPECT_EQ(read_file(dir.file("head.txt")), "PicToll v2.1\r\n");
}

}  // namespace
