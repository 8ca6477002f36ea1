// Batch runs, single-file runs of a '?' pattern, quiet and mono mode, and the
// options as the whole program sees them.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "harness/screen.h"

namespace {

// A valid GIF89a with a global table of 1 << bits colours and one 1x1 image;
// 29 + 3 * (1 << bits) bytes.
std::string gif(unsigned width, unsigned height, int bits) {
  gifgen::GifBuilder b;
  b.header("GIF89a", width, height, gifgen::screen_flags(true, bits))
      .color_table(1 << bits)
      .image({})
      .trailer();
  return b.data;
}

// Cut inside its image data: "Unexpected EOF", after every header row.
std::string broken_gif() { return gifgen::GifBuilder{gif(1, 1, 1)}.truncate(32).data; }

void put(const TempDir& dir, const std::string& name, const std::string& bytes, int year = 2001) {
  write_file(dir.file(name), bytes);
  set_mtime(dir.file(name), year, 6, 15);
}

RunResult pictoll(const TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.args = std::move(args);
  o.cwd = dir.path();
  o.timeout_ms = 10000;
  return run_program(o);
}

std::vector<std::string> lines_where(const RunResult& r, auto keep) {
  std::vector<std::string> out;
  for (const std::string& line : screen_of(r).lines())
    if (keep(line)) out.push_back(line);
  return out;
}

std::vector<std::string> shortfall_lines(const RunResult& r) {
  return lines_where(r,
                     [](const std::string& l) { return l.find("Minimum") != std::string::npos; });
}

std::vector<std::string> filename_and_error_lines(const RunResult& r) {
  return lines_where(r, [](const std::string& l) {
    return l.starts_with("filename") || l.starts_with("ERROR!");
  });
}

std::set<std::string> entries_of(const std::string& path) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
  }
  return names;
}

using Lines = std::vector<std::string>;

// ------------------------------------------------------------- batch mode

// A big file, a small one, a big one: a default taken from the first file
// (its own width, size, year...) would fail the small one, and a minimum
// left over from the small one would be too low for the last.
TEST(Batch, EachFileIsJudgedByTheCommandLineAlone) {
  TempDir dir;
  put(dir, "a.gif", gif(200, 150, 8), 2005);  // 797 bytes
  put(dir, "b.gif", gif(20, 10, 1), 1995);    // 35 bytes
  put(dir, "c.gif", gif(200, 150, 8), 2005);

  struct Case {
    std::vector<std::string> options;
    Lines shortfalls;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"/w100"}, {"b.gif: Width is below Minimum of 100"}},
      {{"/h100"}, {"b.gif: Height is below Minimum of 100"}},
      {{"/c16"}, {"b.gif: Colors are below Minimum of 16 colors"}},
      {{"/s100"}, {"b.gif: File Size below Minimum of 100 bytes"}},
      {{"/y2000"}, {"b.gif: Year before Minimum of 2000"}},
      {{"/w500"},
       {"a.gif: Width is below Minimum of 500", "b.gif: Width is below Minimum of 500",
        "c.gif: Width is below Minimum of 500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "no option" : c.options[0]);
    std::vector<std::string> args = {"*.gif"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = pictoll(dir, args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(shortfall_lines(r), c.shortfalls) << r;
    EXPECT_EQ(
        lines_where(r, [](const std::string& l) { return l.starts_with("image size"); }).size(), 3u)
        << r;
  }
}

TEST(Batch, ABrokenFileIsReportedAndTheNextOnesAreInspected) {
  TempDir dir;
  put(dir, "a.gif", gif(1, 1, 1));
  put(dir, "b.gif", "hello, world");
  put(dir, "c.gif", broken_gif());
  put(dir, "d.gif", gif(1, 1, 1));
  const RunResult r = pictoll(dir, {"*.gif"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(filename_and_error_lines(r),
            (Lines{"filename.........a.gif", "ERROR! b.gif is not a GIF file!",
                   "filename.........c.gif", "ERROR! Unexpected EOF in c.gif!",
                   "filename.........d.gif"}))
      << r;
  const Lines all = screen_of(r).lines();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), "image size.......35") << r;
}

TEST(Batch, MatchesComeInTheByteOrderOfTheirNames) {
  TempDir dir;
  // Made in another order; folding case either way would order them
  // differently ('_' lies between the capitals and the small letters).
  for (const char* name : {"a.gif", "_x.gif", "C.GIF", "B.gif"}) put(dir, name, gif(1, 1, 1));
  const RunResult r = pictoll(dir, {"*.gif"});
  EXPECT_EQ(r.status, 0) << r;
  Lines shown = filename_and_error_lines(r);
  // Windows hands out the matches in its own order (POSIX-only: the sort);
  // there each must still come exactly once.
  if (testing_windows_build()) std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (Lines{"filename.........B.gif", "filename.........C.GIF",
                          "filename........._x.gif", "filename.........a.gif"}))
      << r;
}

// The directory is opened as typed ("Sub"), shown upper-cased in failure
// messages and failure lines, and left out of the report rows and records.
TEST(Batch, DirectoryPartIsShownUpperCasedBeforeTheFoundName) {
  struct Case {
    std::string pattern, shown;
  };
  for (const Case& c : {Case{"Sub/*.gif", "SUB/"}, Case{"Sub\\*.gif", "SUB\\"}}) {
    SCOPED_TRACE(c.pattern);
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("Sub").c_str(), 0755), 0);
    write_file(dir.file("Sub/a.gif"), gif(1, 1, 1));
    set_mtime(dir.file("Sub/a.gif"), 1999, 12, 31);
    write_file(dir.file("Sub/b.gif"), broken_gif());
    const RunResult r = pictoll(dir, {c.pattern, "/lrun.log"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(filename_and_error_lines(r),
              (Lines{"filename.........a.gif", "filename.........b.gif",
                     "ERROR! Unexpected EOF in " + c.shown + "b.gif!"}))
        << r;
    const std::string subject = c.shown + "b.gif";
    EXPECT_EQ(read_file(dir.file("run.log")),
              "FILENAME         SIZE      DATE     X    Y  CLR  FAIL-FLAGS\r\n" +
                  std::string(80, '-') + "\r\n" +
                  "a.gif              35  12-31-99     1    1    2  \r\n" + subject +
                  std::string(48 - subject.size(), ' ') + " UNEXPECTED EOF\r\n");
  }
}

// Only an asterisk makes a batch run: the first match's status ends the run
// (a batch run would end with 0) and the second is never visited.
TEST(Batch, QuestionMarkPatternInspectsOnlyTheFirstMatch) {
  TempDir dir;
  put(dir, "a1.gif", gif(1, 1, 1));
  put(dir, "a2.gif", gif(10, 1, 1));
  const RunResult r = pictoll(dir, {"a?.gif", "/w5"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(shortfall_lines(r), Lines{"a1.gif: Width is below Minimum of 5"}) << r;
  EXPECT_EQ(screen_of(r).text().find("a2"), std::string::npos) << r;
}

// ------------------------------------------------------------- quiet mode

TEST(Quiet, ShowsNothingAndKeepsTheStatus) {
  TempDir dir;
  put(dir, "ok.gif", gif(1, 1, 1));
  put(dir, "ok2.gif", gif(1, 1, 1));
  put(dir, "broken.gif", broken_gif());
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"ok.gif"}, 0},         {{"ok.gif", "/w5", "/h3"}, 3},
      {{"ok.gif", "/s36"}, 8}, {{"broken.gif"}, 250},
      {{"ok*.gif"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
    const RunResult loud = pictoll(dir, c.args);
    EXPECT_EQ(loud.status, c.status) << loud;
    EXPECT_FALSE(screen_of(loud).lines().empty()) << loud;

    std::vector<std::string> args = c.args;
    args.push_back("/q");
    const RunResult quiet = pictoll(dir, args);
    EXPECT_EQ(quiet.status, c.status) << quiet;
    EXPECT_EQ(screen_of(quiet).lines(), Lines{}) << quiet;
    // Nothing to show, so nothing to colour either: at most the restore.
    EXPECT_TRUE(quiet.terminal.empty() || quiet.terminal == "\x1b[0m") << quiet;
  }
}

// -------------------------------------------------------------- mono mode

// Mono mode changes no attribute: not one SGR sequence from the first byte
// to the last. Clearing to the end of the line is no colour change and stays.
TEST(Mono, NoColourSequenceIsWritten) {
  TempDir dir;
  put(dir, "a.gif", gif(1, 1, 1));
  put(dir, "b.gif", broken_gif());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string shown;  // a line that proves the run got that far
  };
  const std::vector<Case> cases = {
      {"batch with rows and a failure",
       {"*.gif", "/m", "/w5"},
       0,
       "ERROR! Unexpected EOF in b.gif!"},
      {"single file with a shortfall",
       {"a.gif", "/w5", "/m"},
       1,
       "a.gif: Width is below Minimum of 5"},
      {"not found, with the usage screen",
       {"none.gif", "/m"},
       254,
       "Errorlevel Exits 1,2,4,8,16,32 may be added to determine multiple fails"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = pictoll(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r;
    const Lines lines = screen_of(r).lines();
    EXPECT_EQ(lines.front(), "PicToll v2.1") << r;
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.shown), lines.end()) << r;
    const std::string bytes = without_console_redraws(r.terminal);
    for (std::size_t at = bytes.find('\x1b'); at != std::string::npos;
         at = bytes.find('\x1b', at + 1))
      EXPECT_EQ(bytes.compare(at, 3, "\x1b[K"), 0) << "at byte " << at << "\n" << r;
  }
}

// ----------------------------------------------------------------- options

TEST(Options, CaseOfLettersAndOneOptionPerArgument) {
  TempDir dir;
  put(dir, "X.GIF", gif(320, 200, 1));
  const Lines width_short = {"X.GIF: Width is below Minimum of 640"};
  struct Case {
    std::vector<std::string> args;
    int status;
    Lines shortfalls;
  };
  const std::vector<Case> cases = {
      {{"x.gif", "/W640"}, 1, width_short},
      {{"x.gif", "/w640"}, 1, width_short},
      {{"x.gif", "/w640", "/r"}, 251, width_short},
      {{"x.gif", "/w640", "/q", "/r"}, 251, {}},
      // Only the first option letter of an argument counts: quiet, not relaxed.
      {{"x.gif", "/w640", "/qr"}, 1, {}},
      // Arguments without a slash are no options.
      {{"x.gif", "w640", "/h", "q"}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = pictoll(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(shortfall_lines(r), c.shortfalls) << r;
  }
}

// POSIX only: an absolute path begins with a slash, and "/tmp/..." read as
// options would switch on t (trim) and cut the user's file. Windows scans
// argument 1 as DOS did: the same path there is the pattern and /t at once.
TEST(Options, TheAbsolutePathInArgumentOneIsNoOption) {
  TempDir dir;
  const std::string bytes = gif(1, 1, 1) + std::string(3, '\0');
  put(dir, "x.gif", bytes);
  ASSERT_TRUE(dir.path().starts_with("/t"));  // the t of "/tmp"
  const RunResult r = pictoll(dir, {dir.file("x.gif")});
  EXPECT_EQ(r.status, 0) << r;
  if (testing_windows_build()) {
    EXPECT_EQ(read_file(dir.file("x.gif")), gif(1, 1, 1));
    EXPECT_NE(screen_of(r).text().find("Trimmed 3 excess bytes"), std::string::npos) << r;
  } else {
    EXPECT_EQ(read_file(dir.file("x.gif")), bytes);
    EXPECT_EQ(screen_of(r).text().find("Trimmed"), std::string::npos) << r;
  }
  EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{"x.gif"});
}

// POSIX only; the Windows form follows.
TEST(Options, ArgumentOneIsNeverScannedForQuietOrLog) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows scans argument 1 for options";
  TempDir dir;
  for (const std::string pattern : {"/q-pictoll-none.gif", "/l-pictoll-none.gif"}) {
    SCOPED_TRACE(pattern);
    const RunResult r = pictoll(dir, {pattern});
    EXPECT_EQ(r.status, 254) << r;
    const Lines lines = screen_of(r).lines();
    ASSERT_GE(lines.size(), 4u) << r;
    EXPECT_EQ(lines[0], "PicToll v2.1") << r;  // not quiet
    std::string shown = pattern;
    std::transform(shown.begin(), shown.end(), shown.begin(),
                   [](char ch) { return ch >= 'a' && ch <= 'z' ? char(ch - 32) : ch; });
    EXPECT_EQ(lines[3], "ERROR! " + shown + " not found!") << r;
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{}) << "no log was created";
  }
}

// Windows only: argument 1 is the pattern and an option argument at once,
// scanned upper-cased, so a log path taken from it is upper-cased too.
TEST(Options, ArgumentOneIsScannedForOptionsOnWindows) {
  if (!testing_windows_build()) GTEST_SKIP() << "POSIX never scans argument 1";
  TempDir dir;
  {
    SCOPED_TRACE("/q: quiet, and searched for");
    const RunResult r = pictoll(dir, {"/q-pictoll-none.gif"});
    EXPECT_EQ(r.status, 254) << r;
    const Lines lines = screen_of(r).lines();
    ASSERT_GE(lines.size(), 2u) << r;
    EXPECT_EQ(lines[0], "") << r;  // no banner
    EXPECT_EQ(lines[1], "ERROR! /Q-PICTOLL-NONE.GIF not found!") << r;
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{});
  }
  {
    SCOPED_TRACE("/l: the log is the rest of the upper-cased pattern");
    const RunResult r = pictoll(dir, {"/l-pictoll-none.gif"});
    EXPECT_EQ(r.status, 254) << r;
    ASSERT_EQ(entries_of(dir.path()), std::set<std::string>{"-PICTOLL-NONE.GIF"}) << r;
    const std::string subject = "/L-PICTOLL-NONE.GIF";
    EXPECT_EQ(read_file(dir.file("-PICTOLL-NONE.GIF")),
              "FILENAME         SIZE      DATE     X    Y  CLR  FAIL-FLAGS\r\n" +
                  std::string(80, '-') + "\r\n" + subject + std::string(48 - subject.size(), ' ') +
                  " NOT FOUND\r\n");
  }
}

}  // namespace
