// Files that fail the header or the block walk, and a file that cannot be
// opened, through the whole program: the message, its colours, the rows
// left above it, and the status; silence in quiet mode for the first kind.
#include <sys/stat.h>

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

// 1x1, a 2-entry global table: the header every walk case starts from.
GifBuilder header() {
  return GifBuilder{}.header("GIF89a", 1, 1, screen_flags(true, 1)).color_table(2);
}

// Takes the builder by value, so the caller's copy keeps its full length. `drop_last` must not
// exceed the size, or the unsigned subtraction wraps. Dropping 4 from a file that ends in the
// comment "a comment" removes the block's terminator and "ent", so the sub-block promises nine
// bytes and holds six.
std::string cut(GifBuilder b, std::size_t drop_last) {
  return b.truncate(b.size() - drop_last).data;
}

// The rows the header stage prints, the first `n` of them.
std::vector<std::string> first_rows(std::size_t n, std::size_t file_size) {
  Report r;
  r.name = "X.GIF";
  r.file_size = file_size;
  // The year is shown as years since 1900, so 2001 comes out as 101. Tests that compare these rows
  // must first set the file's time to 3 February 2001.
  r.date = "02-03-101";
  std::vector<std::string> rows = header_rows(r);
  // `n` has to stay within the rows that `header_rows` returns, because a larger value would
  // append empty strings instead of failing. Zero leaves no rows, as for a bad signature.
  rows.resize(n);
  return rows;
}

// One damaged file with all that the program should show for it. The three integrity tests below
// run the same list, so a new case is checked on a terminal, through a pipe and in quiet mode.
struct IntegrityCase {
  const char* name;
  std::string gif;
  const char* message;            // the console line, subject filled in
  std::size_t header_rows;        // how many of the eight were printed
  std::vector<std::string> more;  // the rows after them (Interlaced)
};

std::string interlaced(bool yes) { return row_line("Interlaced", yes ? "yes" : "no"); }

std::vector<IntegrityCase> integrity_cases() {
  const ImageSpec plain{};
  const std::string kBlock("\x02\x4c\x01", 3);  // one sub-block of image data
  return {
      {"signature of another version",
       GifBuilder{}.raw("GIF90a").raw(gifgen::minimal_gif().substr(6)).data,
       "ERROR! X.GIF is not a GIF file!",
       0,
       {}},
      {"signature in lower case",
       "gif89a" + gifgen::minimal_gif().substr(6),
       "ERROR! X.GIF is not a GIF file!",
       0,
       {}},
      {"signature cut short by a zero byte",
       std::string("GIF89\0", 6) + gifgen::minimal_gif().substr(6),
       "ERROR! X.GIF is not a GIF file!",
       0,
       {}},
      {"empty file", "", "ERROR! X.GIF is not a GIF file!", 0, {}},
      {"shorter than a signature", "GIF8", "ERROR! X.GIF is not a GIF file!", 0, {}},
      {"sort flag of the screen (reserved bit)",
       GifBuilder{}
           .header("GIF89a", 1, 1, screen_flags(true, 1, 8, true))
           .color_table(2)
           .image(plain)
           .trailer()
           .data,
       "ERROR! Reserved zero bit in X.GIF not zero!",
       7,
       {}},
      {"pixel aspect ratio (reserved byte)",
       GifBuilder{}
           .header("GIF89a", 1, 1, screen_flags(true, 1), 0, 49)
           .color_table(2)
           .image(plain)
           .trailer()
           .data,
       "ERROR! Reserved byte after background index in X.GIF not zero!",
       8,
       {}},
      {"stray byte before an image",
       header().byte(0).image(plain).trailer().data,
       "ERROR! Unexpected data found in X.GIF!",
       8,
       {}},
      {"sort flag of an image (reserved bits)",
       header().image({.packed = image_flags(false, 1, true, true)}).trailer().data,
       "ERROR! Reserved zero bits in X.GIF not zeros!",
       8,
       {interlaced(true)}},
      // Reads past the end give -1, every bit set.
      {"end of file inside an image descriptor",
       header().byte(0x2C).word(0).word(0).word(1).word(1).data,
       "ERROR! Reserved zero bits in X.GIF not zeros!",
       8,
       {interlaced(true)}},
      {"end of file before the code size",
       header().byte(0x2C).word(0).word(0).word(1).word(1).byte(0).data,
       "ERROR! Code size is out of range in X.GIF!",
       8,
       {interlaced(false)}},
      {"code size 1",
       header().image({.min_code_size = 1, .data = kBlock}).trailer().data,
       "ERROR! Code size is out of range in X.GIF!",
       8,
       {interlaced(false)}},
      {"code size 9",
       header().image({.min_code_size = 9, .data = kBlock}).trailer().data,
       "ERROR! Code size is out of range in X.GIF!",
       8,
       {interlaced(false)}},
      {"end of file inside image data",
       header().image({.data = std::string("\x05\x01\x02", 3), .terminator = false}).data,
       "ERROR! Unexpected EOF in X.GIF!",
       8,
       {interlaced(false)}},
      {"end of file where an image sub-block length is due",
       header().image({.data = std::string("\x02\x4c\x01", 3), .terminator = false}).data,
       "ERROR! Unexpected EOF in X.GIF!",
       8,
       {interlaced(false)}},
      {"end of file inside extension data",
       cut(header().comment("a comment"), 4),
       "ERROR! Unexpected EOF in X.GIF!",
       8,
       {}},
      {"end of file after an extension label",
       header().byte(0x21).byte(0xFE).data,
       "ERROR! Unexpected EOF in X.GIF!",
       8,
       {}},
      {"stray byte before the trailer",
       header().image(plain).byte(0x00).trailer().data,
       "ERROR! 2 Unexpected data found in X.GIF!",
       8,
       {interlaced(false)}},
      {"no trailer",
       header().image(plain).image({.packed = 0x40}).data,
       "ERROR! GIF file terminator not found in X.GIF!",
       8,
       {interlaced(false), interlaced(true)}},
  };
}

TEST(Failures, IntegrityFailuresOnTheTerminal) {
  for (const IntegrityCase& c : integrity_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("X.GIF"), c.gif);
    set_mtime(dir.file("X.GIF"), 2001, 2, 3);
    const ProgramRun run = run_in(dir, {"X.GIF"});
    EXPECT_EQ(run.result.status, 250) << run.result;
    // CR LF LF: one empty line between the last row and the message.
    const std::vector<std::string> lines =
        concat({banner_lines(), first_rows(c.header_rows, c.gif.size()), c.more, {"", c.message}});
    ASSERT_EQ(run.screen.lines(), lines) << run.result;
    const int message = int(lines.size()) - 1;
    EXPECT_EQ(run.screen.attr_line(message, legend()), attrs(std::string(c.message).size(), 'R'));
    EXPECT_EQ(run.screen.attr_line(message - 1, legend()), attrs(0, '.'));
    // The line below is cleared after the restore, so it is not red.
    EXPECT_EQ(run.screen.attr_line(message + 1, legend()), attrs(0, '.'));
    EXPECT_EQ(run.screen.cursor_line(), message + 1);
    EXPECT_EQ(run.screen.cursor_col(), 0);
    EXPECT_TRUE(ends_in_default_colours(run.result.terminal));
    EXPECT_TRUE(run.screen.unknown_sequences().empty()) << run.result;
  }
}

// Without a terminal the output is compared byte for byte, so a stray colour sequence would fail
// the test as surely as a wrong word.
TEST(Failures, IntegrityFailuresWithoutATerminal) {
  for (const IntegrityCase& c : integrity_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("X.GIF"), c.gif);
    set_mtime(dir.file("X.GIF"), 2001, 2, 3);
    RunOptions o;
    o.terminal = false;
    const ProgramRun run = run_in(dir, {"X.GIF"}, o);
    EXPECT_EQ(run.result.status, 250) << run.result;
    // The banner ends with two CR LF and each row begins with another, so two empty lines separate
    // the banner from the first row.
    std::string expected = "PicToll v2.1\r\n\r\n";
    for (const auto& r : concat({first_rows(c.header_rows, c.gif.size()), c.more}))
      expected += "\r\n" + r;
    expected += std::string("\r\n\n") + c.message + "\r\n";
    EXPECT_EQ(run.result.out, expected) << run.result;
  }
}

TEST(Failures, IntegrityFailuresAreSilentInQuietMode) {
  for (const IntegrityCase& c : integrity_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("X.GIF"), c.gif);
    // The file's time is left alone here, since no row with a date is expected.
    const ProgramRun tty = run_in(dir, {"X.GIF", "/q"});
    EXPECT_EQ(tty.result.status, 250) << tty.result;
    // Colour sequences are tolerated on a terminal, where the attribute may still be restored at
    // exit; through the pipe below not one byte may appear.
    EXPECT_EQ(without_sgr(tty.result.terminal), "") << tty.result;
    RunOptions o;
    o.terminal = false;
    const ProgramRun pipe = run_in(dir, {"X.GIF", "/q"}, o);
    EXPECT_EQ(pipe.result.status, 250) << pipe.result;
    EXPECT_EQ(pipe.result.out, "") << pipe.result;
  }
}

// A failure after enough rows to scroll: the fresh line the screen brings in
// below the message must still be cleared in the start-up colours.
TEST(Failures, MessageThatScrollsLeavesTheLineBelowUncoloured) {
  TempDir dir;
  GifBuilder b = header();
  std::vector<std::string> more;
  // Twenty images give twenty Interlaced rows, and leaving out the trailer makes the walk fail
  // after the last of them.
  for (int i = 0; i < 20; ++i) {
    b.image({});
    more.push_back(interlaced(false));
  }
  write_file(dir.file("X.GIF"), b.data);
  set_mtime(dir.file("X.GIF"), 2001, 2, 3);
  const ProgramRun run = run_in(dir, {"X.GIF"});
  EXPECT_EQ(run.result.status, 250) << run.result;
  const char* message = "ERROR! GIF file terminator not found in X.GIF!";
  const std::vector<std::string> lines =
      concat({banner_lines(), first_rows(8, b.size()), more, {"", message}});
  // Three banner lines, 8 header rows, 20 image rows, an empty line and the message make 33 lines.
  // With fewer than 26 nothing would scroll and the test would prove nothing.
  ASSERT_GT(lines.size(), 25u);  // the screen did scroll
  ASSERT_EQ(run.screen.lines(), lines) << run.result;
  // The screen's lines include those that have scrolled off, so this index counts from the first
  // line written, not from the top of the window.
  const int at = int(lines.size()) - 1;
  EXPECT_EQ(run.screen.attr_line(at, legend()), attrs(std::string(message).size(), 'R'));
  EXPECT_EQ(run.screen.attr_line(at + 1, legend()), attrs(0, '.'));
}

// Not an integrity failure: reported in quiet mode too, with one CR LF.
TEST(Failures, UnreadableFileCannotBeOpened) {
  // Mode 0 does not keep a privileged user from reading a file, so the program has to run without
  // privileges; where that cannot be arranged the test is skipped.
  const std::string reason = unprivileged_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const char* message = "ERROR! Could not open X.GIF!";
  // The message brings its own leading CR LF. In quiet mode there is no banner before it, so it
  // leaves an empty first line and the message stands on the second.
  const std::vector<Case> cases = {
      {{"X.GIF"}, concat({banner_lines(), {message}})},
      {{"X.GIF", "/q"}, {"", message}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    write_file(dir.file("X.GIF"), gifgen::minimal_gif());
    ASSERT_EQ(::chmod(dir.file("X.GIF").c_str(), 0), 0);
    RunOptions o;
    o.unprivileged = true;
    const ProgramRun run = run_in(dir, c.args, o);
    EXPECT_EQ(run.result.status, 255) << run.result;
    ASSERT_EQ(run.screen.lines(), c.lines) << run.result;
    const int at = int(c.lines.size()) - 1;
    EXPECT_EQ(run.screen.attr_line(at, legend()), attrs(std::string(message).size(), 'R'));
    EXPECT_EQ(run.screen.attr_line(at + 1, legend()), attrs(0, '.'));
    EXPECT_EQ(run.screen.cursor_line(), at + 1);
    EXPECT_TRUE(ends_in_default_colours(run.result.terminal));
  }
}

// In a batch run the unreadable file is reported, quiet or not, and the
// next file is still inspected.
TEST(Failures, UnreadableFileInABatchIsSkipped) {
  const std::string reason = unprivileged_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  write_file(dir.file("X.GIF"), gifgen::minimal_gif());
  ASSERT_EQ(::chmod(dir.file("X.GIF").c_str(), 0), 0);
  write_file(dir.file("Y.GIF"), gifgen::minimal_gif());
  set_mtime(dir.file("Y.GIF"), 2001, 2, 3);
  Report y;
  y.name = "Y.GIF";
  // The image size equals the file size because nothing follows the trailer in the minimal file.
  y.file_size = y.image_size = gifgen::minimal_gif().size();
  y.date = "02-03-101";
  y.interlaced = {false};
  RunOptions o;
  o.unprivileged = true;

  // X.GIF sorts before Y.GIF, so the rows of Y.GIF prove that the run went on after the failure.
  // The batch ends with 0, where a single-file run ends with 255.
  const ProgramRun run = run_in(dir, {"*.GIF"}, o);
  EXPECT_EQ(run.result.status, 0) << run.result;
  // The empty string after the message comes from two line breaks in a row: the one that ends the
  // message and the one that begins the first row of Y.GIF.
  EXPECT_EQ(run.screen.lines(),
            concat({banner_lines(), {"ERROR! Could not open X.GIF!", ""}, report_rows(y)}))
      << run.result;

  const ProgramRun quiet = run_in(dir, {"*.GIF", "/q"}, o);
  EXPECT_EQ(quiet.result.status, 0) << quiet.result;
  // Y.GIF is sound and so adds nothing in quiet mode, which leaves the failure of X.GIF as the
  // whole output.
  EXPECT_EQ(quiet.screen.lines(), (std::vector<std::string>{"", "ERROR! Could not open X.GIF!"}))
      << quiet.result;
}

}  // namespace
