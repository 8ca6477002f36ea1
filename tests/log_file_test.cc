// The log as batch tools read it: whole files compared byte for byte, and
// every way the log itself can fail to open.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "harness/screen.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kHeader =
    "FILENAME         SIZE      DATE     X    Y  CLR  FAIL-FLAGS\r\n" +
    std::string(80, '-') + "\r\n";

// A valid GIF89a with a global table of 1 << bits colours and one 1x1 image;
// 29 + 3 * (1 << bits) bytes.
gifgen::GifBuilder gif_body(unsigned width, unsigned height, int bits) {
  gifgen::GifBuilder b;
  b.header("GIF89a", width, height, gifgen::screen_flags(true, bits))
      .color_table(1 << bits)
      .image({});
  return b;
}

std::string gif(unsigned width, unsigned height, int bits) {
  return gif_body(width, height, bits).trailer().data;
}

// A comment extension of exactly `total` bytes (at least 5), to bring a
// fixture to a given size.
void add_padding(gifgen::GifBuilder& b, std::size_t total) {
  const std::size_t blocks = (total - 3 + 255) / 256;
  std::size_t data = total - 3 - blocks;
  std::vector<std::string> payloads;
  for (std::size_t i = blocks; i > 0; --i) {
    payloads.emplace_back((data + i - 1) / i, 'x');
    data -= payloads.back().size();
  }
  b.extension(0xFE, payloads);
}

// Cut inside its image data: "UNEXPECTED EOF".
std::string broken_gif() { return gifgen::GifBuilder{gif(1, 1, 1)}.truncate(32).data; }

void put(const std::string& path, const std::string& bytes, int year = 1996, int month = 5,
         int day = 4) {
  write_file(path, bytes);
  set_mtime(path, year, month, day);
}

RunResult pictoll(const TempDir& dir, std::vector<std::string> args, bool unprivileged = false) {
  RunOptions o;
  o.args = std::move(args);
  o.cwd = dir.path();
  o.unprivileged = unprivileged;
  o.timeout_ms = 10000;
  return run_program(o);
}

std::string failure_line(const std::string& subject, const std::string& words) {
  std::string line = subject;
  if (line.size() < 48) line.resize(48, ' ');
  return line + " " + words + "\r\n";
}

// What an 80-column screen makes of one long line.
Lines wrapped(const std::string& text) {
  Lines out;
  for (std::size_t i = 0; i < text.size(); i += 80) out.push_back(text.substr(i, 80));
  return out;
}

Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// a.gif: 320 x 200, 16 colours, 77 bytes, dated 1996-05-04.
const std::string kRecordA = "a.gif              77  05-04-96   320  200   16  \r\n";

// --------------------------------------------------------- header, append

TEST(LogFile, HeaderOnlyWhenNoFileIsThere) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"new log", std::nullopt, kHeader + kRecordA},
      {"existing empty log", "", kRecordA},
      {"log of an earlier run", kHeader + kRecordA, kHeader + kRecordA + kRecordA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    put(dir.file("a.gif"), gif(320, 200, 4));
    ASSERT_EQ(read_file(dir.file("a.gif")).size(), 77u);
    if (c.before) write_file(dir.file("gif.log"), *c.before);
    const RunResult r = pictoll(dir, {"a.gif", "/lgif.log"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(escaped(read_file(dir.file("gif.log"))), escaped(c.after));
  }
}

// A log path that is a link to nothing names no log yet: the run creates the
// link's target, and that new log begins with the header.
TEST(LogFile, LinkToNothingIsANewLog) {
  TempDir dir;
  put(dir.file("a.gif"), gif(320, 200, 4));
  ASSERT_EQ(::symlink("target.log", dir.file("gif.log").c_str()), 0);
  const RunResult r = pictoll(dir, {"a.gif", "/lgif.log"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(escaped(read_file(dir.file("target.log"))), escaped(kHeader + kRecordA));
}

TEST(LogFile, SecondRunAppendsBelowTheFirst) {
  TempDir dir;
  put(dir.file("a.gif"), gif(320, 200, 4));
  const std::string cut = broken_gif();
  put(dir.file("b.gif"), cut);
  EXPECT_EQ(pictoll(dir, {"a.gif", "/lgif.log"}).status, 0);
  EXPECT_EQ(pictoll(dir, {"b.gif", "/lgif.log"}).status, 250);
  EXPECT_EQ(escaped(read_file(dir.file("gif.log"))),
            escaped(kHeader + kRecordA + failure_line("b.gif", "UNEXPECTED EOF")));
}

TEST(LogFile, NotFoundLineCarriesTheUpperCasedPattern) {
  TempDir dir;
  const RunResult r = pictoll(dir, {"sub/nothere?.gif", "/lgif.log"});
  EXPECT_EQ(r.status, 254) << r;
  EXPECT_EQ(escaped(read_file(dir.file("gif.log"))),
            escaped(kHeader + failure_line("SUB/NOTHERE?.GIF", "NOT FOUND")));
}

// ---------------------------------------------------------- failure lines

// Every integrity failure leaves its line and no record.
TEST(LogFile, EachIntegrityFailureWritesItsLineAndNoRecord) {
  using gifgen::GifBuilder;
  using gifgen::ImageSpec;
  const auto head = [] {
    GifBuilder b;
    b.header("GIF89a", 1, 1, gifgen::screen_flags(true, 1)).color_table(2);
    return b;
  };
  struct Case {
    std::string bytes, words;
  };
  const std::vector<Case> cases = {
      {GifBuilder{}.header("GIF88a").trailer().data, "NOT A GIF FILE"},
      {GifBuilder{}.header("GIF89a", 1, 1, 0x08).trailer().data, "RESERVED ZERO BIT NOT ZERO"},
      {GifBuilder{}.header("GIF89a", 1, 1, 0, 0, 49).trailer().data, "RESERVED BYTE NOT ZERO"},
      {head().byte(0).image({}).trailer().data, "UNEXPECTED DATA"},
      {head().image({.packed = 0x20}).trailer().data, "RESERVED BITS NOT ZEROS"},
      {head().image({.min_code_size = 9, .data = ""}).trailer().data, "CODE SIZE OUT OF RANGE"},
      {head().image({}).truncate(32).data, "UNEXPECTED EOF"},                  // image data
      {head().image({.terminator = false}).data, "UNEXPECTED EOF"},            // image length
      {head().raw("\x21\xfe\x05" "ab").data, "UNEXPECTED EOF"},                // extension data
      {head().raw("\x21\xfe\x02" "ab").data, "UNEXPECTED EOF"},                // extension length
      {head().image({}).byte(0).trailer().data, "UNEXPECTED DATA FOUND"},
      {head().image({}).data, "GIF FILE TERMINATOR NOT FOUND"},
  };
  TempDir dir;
  std::string expected = kHeader;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string name = "f";
    name += std::to_string(10 + i) + ".gif";
    put(dir.file(name), cases[i].bytes);
    expected += failure_line(name, cases[i].words);
  }
  const RunResult r = pictoll(dir, {"*.gif", "/lgif.log"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(read_file(dir.file("gif.log")), expected);
}

// Quiet mode keeps records and the lines of open and search failures, and
// drops integrity failure lines. A path over 179 characters cannot be
// opened, which also gives a subject wider than 48 columns.
TEST(LogFile, QuietModeKeepsRecordsAndOpenAndSearchFailures) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0755), 0);
  std::string long_name(180, 'x');
  long_name.insert(0, 1, 'c').append(".gif");
  put(dir.file("d/a.gif"), gif(320, 200, 4));
  put(dir.file("d/b.gif"), broken_gif());
  put(dir.file("d/" + long_name), gif(1, 1, 1));
  put(dir.file("d/e.gif"), gif(1, 1, 1), 2004, 7, 9);

  const RunResult batch = pictoll(dir, {"d/*.gif", "/lgif.log", "/q"});
  EXPECT_EQ(batch.status, 0) << batch;
  EXPECT_EQ(screen_of(batch).lines(),
            concat({""}, wrapped("ERROR! Could not open D/" + long_name + "!")))
      << batch;
  const RunResult missing = pictoll(dir, {"d/none.gif", "/lgif.log", "/q"});
  EXPECT_EQ(missing.status, 254) << missing;

  EXPECT_EQ(read_file(dir.file("gif.log")),
            kHeader + kRecordA + "D/" + long_name + " COULD NOT OPEN\r\n" +
                "e.gif              35  07-09-104     1    1    2  \r\n" +
                failure_line("D/NONE.GIF", "NOT FOUND"));
}

// Outside text can neither forge log lines nor drive a terminal; '%' is
// text, never a format. Names over 14 characters widen their field.
// (Control bytes are POSIX's: a Windows name cannot hold them, so there a
// ';' stands where they would be shown as '?'.)
TEST(LogFile, NamesAreWrittenHarmlessAndLiterally) {
  const bool windows = testing_windows_build();
  const std::string sub = windows ? "x;y" : "x\ty";
  const std::string a = windows ? "a;[31mz.gif" : "a\x1b[31mz.gif";
  const std::string shown_sub = windows ? "X;Y" : "X?Y";
  const std::string shown_a = windows ? "a;[31mz.gif" : "a?[31mz.gif";
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file(sub).c_str(), 0755), 0);
  put(dir.file(sub + "/" + a), gif(1, 1, 1));
  put(dir.file(sub + "/b%s%n.gif"), broken_gif());
  put(dir.file(sub + "/c%d-rather-long-name.gif"), gif(1, 1, 1));
  const RunResult r = pictoll(dir, {sub + "/*.gif", "/lgif.log"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(escaped(read_file(dir.file("gif.log"))),
            escaped(kHeader + shown_a + "        35  05-04-96     1    1    2  \r\n" +
                    failure_line(shown_sub + "/b%s%n.gif", "UNEXPECTED EOF") +
                    "c%d-rather-long-name.gif     35  05-04-96     1    1    2  \r\n"));
  const Screen screen = screen_of(r);
  const std::string text = screen.text();
  EXPECT_NE(text.find("\nfilename........." + shown_a + "\n"), std::string::npos) << r;
  EXPECT_NE(text.find("\nERROR! Unexpected EOF in " + shown_sub + "/b%s%n.gif!\n"),
            std::string::npos)
      << r;
  EXPECT_EQ(screen.unknown_sequences(), Lines{}) << r;
}

// The example of a batch run with /w640 /h480 /t over three files; here the
// search order is the byte order of the names.
TEST(LogFile, BatchRunWithMinimumsAndTrimming) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("gifs").c_str(), 0755), 0);
  gifgen::GifBuilder sunset = gif_body(640, 480, 8);
  add_padding(sunset, 6000 - 1 - sunset.size());
  sunset.trailer();
  ASSERT_EQ(sunset.size(), 6000u);
  gifgen::GifBuilder small = gif_body(320, 200, 4);
  add_padding(small, 1600 - 1 - small.size());
  small.trailer();
  ASSERT_EQ(small.size(), 1600u);
  put(dir.file("gifs/SUNSET.GIF"), sunset.data, 1994, 3, 15);
  put(dir.file("gifs/BROKEN.GIF"), broken_gif());
  put(dir.file("gifs/SMALL.GIF"), small.data + std::string(4, '\0'), 1993, 6, 2);

  const RunResult r = pictoll(dir, {"gifs\\*.gif", "/w640", "/h480", "/t", "/lgif.log"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(read_file(dir.file("gif.log")),
            kHeader + "GIFS\\BROKEN.GIF                                  UNEXPECTED EOF\r\n" +
                "SMALL.GIF        1600  06-02-93   320  200   16  W H T \r\n" +
                "SUNSET.GIF       6000  03-15-94   640  480  256  \r\n");
  EXPECT_EQ(read_file(dir.file("gifs/SMALL.GIF")), small.data);
}

// ---------------------------------------------------- log cannot be opened

// The message comes before any search: the valid a.gif is never reported.
TEST(LogFile, UnopenableLogEndsTheRunWith253BeforeAnySearch) {
  TempDir dir;
  put(dir.file("a.gif"), gif(1, 1, 1));
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0644), 0);
  std::string long_path;
  while (long_path.size() < 174) long_path += "./";
  long_path += "xy.log";  // 180 characters, of a file that could be made

  struct Case {
    const char* name;
    std::string path, shown;
  };
  const std::vector<Case> cases = {
      {"missing directory", "no\x1b" "dir/x.log", "no?dir/x.log"},
      {"a directory", "sub", "sub"},
      {"empty path", "", ""},
      {"a FIFO", "pipe", "pipe"},
      {"over 179 characters", long_path, long_path},
  };
  for (const Case& c : cases) {
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (quiet ? ", quiet" : ""));
      std::vector<std::string> args = {"a.gif", "/l" + c.path};
      if (quiet) args.push_back("/q");
      const RunResult r = pictoll(dir, args);
      EXPECT_EQ(r.status, 253) << r;
      const Lines message = wrapped("ERROR! Can't open log file " + c.shown + "!");
      const Lines expected = quiet ? concat({""}, message)
                                   : concat({"PicToll v2.1", "", ""}, message);
      const Screen screen = screen_of(r);
      EXPECT_EQ(screen.lines(), expected) << r;
      EXPECT_EQ(screen.cell(quiet ? 1 : 3, 0).attr, 79) << r;
    }
  }
  EXPECT_NE(::access(dir.file("xy.log").c_str(), F_OK), 0);
}

TEST(LogFile, LogPathOf179CharactersIsAccepted) {
  TempDir dir;
  put(dir.file("a.gif"), gif(320, 200, 4));
  std::string path;
  while (path.size() < 174) path += "./";
  path += "x.log";
  ASSERT_EQ(path.size(), 179u);
  const RunResult r = pictoll(dir, {"a.gif", "/l" + path});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(read_file(dir.file("x.log")), kHeader + kRecordA);
}

TEST(LogFile, ReadOnlyLogEndsTheRunWith253) {
  const std::string reason = unprivileged_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  put(dir.file("a.gif"), gif(1, 1, 1));
  write_file(dir.file("ro.log"), "earlier\r\n");
  ASSERT_EQ(::chmod(dir.file("ro.log").c_str(), 0444), 0);
  const RunResult r = pictoll(dir, {"a.gif", "/lro.log"}, true);
  EXPECT_EQ(r.status, 253) << r;
  EXPECT_EQ(screen_of(r).lines(),
            (Lines{"PicToll v2.1", "", "", "ERROR! Can't open log file ro.log!"}))
      << r;
  EXPECT_EQ(read_file(dir.file("ro.log")), "earlier\r\n");
}

}  // namespace
