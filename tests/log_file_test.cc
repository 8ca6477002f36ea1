// The log as batch tools read it: whole files compared byte for byte, and
// every way the log itself can fail to open.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "harness/screen.h"
#include "report_format.h"

namespace {

using Lines = std::vector<std::string>;

using pictoll_test::log_failure_bytes;
using pictoll_test::log_header_bytes;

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

// A log of 0 bytes is new too (a run that ended before its header left it);
// on Windows only a log that is not there is.
TEST(LogFile, HeaderOnlyInALogThatIsNewOrEmpty) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"new log", std::nullopt, log_header_bytes + kRecordA},
      {"existing empty log", "", log_header_bytes + kRecordA},
      {"log of an earlier run", log_header_bytes + kRecordA,
       log_header_bytes + kRecordA + kRecordA},
      // An earlier run ended inside a line: this run's lines start on their own.
      {"log left in half a line", log_header_bytes + "x.gif      12",
       log_header_bytes + "x.gif      12\r\n" + kRecordA},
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
  EXPECT_EQ(escaped(read_file(dir.file("target.log"))), escaped(log_header_bytes + kRecordA));
}

TEST(LogFile, SecondRunAppendsBelowTheFirst) {
  TempDir dir;
  put(dir.file("a.gif"), gif(320, 200, 4));
  const std::string cut = broken_gif();
  put(dir.file("b.gif"), cut);
  EXPECT_EQ(pictoll(dir, {"a.gif", "/lgif.log"}).status, 0);
  EXPECT_EQ(pictoll(dir, {"b.gif", "/lgif.log"}).status, 250);
  EXPECT_EQ(escaped(read_file(dir.file("gif.log"))),
            escaped(log_header_bytes + kRecordA + log_failure_bytes("b.gif", "UNEXPECTED EOF")));
}

TEST(LogFile, NotFoundLineCarriesTheUpperCasedPattern) {
  TempDir dir;
  const RunResult r = pictoll(dir, {"sub/nothere?.gif", "/lgif.log"});
  EXPECT_EQ(r.status, 254) << r;
  EXPECT_EQ(escaped(read_file(dir.file("gif.log"))),
            escaped(log_header_bytes + log_failure_bytes("SUB/NOTHERE?.GIF", "NOT FOUND")));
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
      {head().image({}).truncate(32).data, "UNEXPECTED EOF"},        // image data
      {head().image({.terminator = false}).data, "UNEXPECTED EOF"},  // image length
      {head()
           .raw("\x21\xfe\x05"
                "ab")
           .data,
       "UNEXPECTED EOF"},  // extension data
      {head()
           .raw("\x21\xfe\x02"
                "ab")
           .data,
       "UNEXPECTED EOF"},  // extension length
      {head().image({}).byte(0).trailer().data, "UNEXPECTED DATA FOUND"},
      {head().image({}).data, "GIF FILE TERMINATOR NOT FOUND"},
  };
  TempDir dir;
  std::string expected = log_header_bytes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string name = "f";
    name += std::to_string(10 + i) + ".gif";
    put(dir.file(name), cases[i].bytes);
    expected += log_failure_bytes(name, cases[i].words);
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
            log_header_bytes + kRecordA + "D/" + long_name + " COULD NOT OPEN\r\n" +
                "e.gif              35  07-09-104     1    1    2  \r\n" +
                log_failure_bytes("D/NONE.GIF", "NOT FOUND"));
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
            escaped(log_header_bytes + shown_a + "        35  05-04-96     1    1    2  \r\n" +
                    log_failure_bytes(shown_sub + "/b%s%n.gif", "UNEXPECTED EOF") +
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
            log_header_bytes +
                "GIFS\\BROKEN.GIF                                  UNEXPECTED EOF\r\n" +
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
      {"missing directory",
       "no\x1b"
       "dir/x.log",
       "no?dir/x.log"},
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
      const Lines expected =
          quiet ? concat({""}, message) : concat({"PicToll v2.1", "", ""}, message);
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
  EXPECT_EQ(read_file(dir.file("x.log")), log_header_bytes + kRecordA);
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

// -------------------------------------------------- links and failed writes

// A log path that is a link someone else planted (in a directory they may
// write to) is refused, so root's batch run cannot be made to append to a
// file of their choosing; the running user's own links and root's are
// followed.
TEST(LogFile, LinkPlantedByAnotherUserIsRefused) {
  if (testing_windows_build()) GTEST_SKIP() << "link owners are POSIX's";
  if (::geteuid() != 0) GTEST_SKIP() << "planting a link of uid 65534 needs root";
  const std::string unprivileged = unprivileged_skip_reason();
  struct Case {
    const char* name;
    std::vector<std::pair<uid_t, std::string>> links;  // owner, target; the first is the log
    bool as_nobody;
    bool followed;
  };
  const std::vector<Case> cases = {
      {"planted for root", {{65534, "victim"}}, false, false},
      {"planted behind root's own link", {{0, "link1"}, {65534, "victim"}}, false, false},
      {"planted, to nothing", {{65534, "new.txt"}}, false, false},
      {"the user's own", {{65534, "victim"}}, true, true},
      {"root's, for another user", {{0, "victim"}}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_nobody && !unprivileged.empty()) {
      std::printf("skipped %s: %s\n", c.name, unprivileged.c_str());
      continue;
    }
    TempDir dir;
    put(dir.file("a.gif"), gif(320, 200, 4));
    write_file(dir.file("victim"), "export PATH=/usr/bin\n");
    ASSERT_EQ(::chmod(dir.file("victim").c_str(), 0666), 0);
    for (std::size_t i = 0; i < c.links.size(); ++i) {
      const std::string link = dir.file(i == 0 ? "check.log" : "link" + std::to_string(i));
      ASSERT_EQ(::symlink(c.links[i].second.c_str(), link.c_str()), 0);
      ASSERT_EQ(::lchown(link.c_str(), c.links[i].first, c.links[i].first), 0);
    }
    const RunResult r = pictoll(dir, {"a.gif", "/lcheck.log"}, c.as_nobody);
    if (c.followed) {
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(read_file(dir.file("victim")), "export PATH=/usr/bin\n" + kRecordA);
    } else {
      EXPECT_EQ(r.status, 253) << r;
      EXPECT_EQ(screen_of(r).lines(),
                (Lines{"PicToll v2.1", "", "", "ERROR! Can't open log file check.log!"}))
          << r;
      EXPECT_EQ(read_file(dir.file("victim")), "export PATH=/usr/bin\n");
      EXPECT_NE(::access(dir.file("new.txt").c_str(), F_OK), 0);
    }
  }
}

// A log that takes no more bytes ends the run at once with 253 and says so
// in the failure colours, in quiet mode too.
TEST(LogFile, WriteThatFailsEndsTheRunWith253) {
  if (testing_windows_build()) GTEST_SKIP() << "/dev/full is POSIX's";
  TempDir dir;
  put(dir.file("a.gif"), gif(320, 200, 4));
  put(dir.file("b.gif"), gif(320, 200, 4));
  const std::string message = "ERROR! Can't write log file /dev/full!";
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "reporting");
    std::vector<std::string> args = {"*.gif", "/l/dev/full"};
    if (quiet) args.push_back("/q");
    const RunResult r = pictoll(dir, args);
    EXPECT_EQ(r.status, 253) << r;
    const Screen screen = screen_of(r);
    const Lines lines = screen.lines();
    ASSERT_FALSE(lines.empty()) << r;
    EXPECT_EQ(lines.back(), message) << r;
    EXPECT_EQ(screen.cell(static_cast<int>(lines.size()) - 1, 0).attr, 79) << r;
    // The run ended at the first record: b.gif was never reported.
    EXPECT_EQ(screen.text().find("b.gif"), std::string::npos) << r;
    if (quiet) {
      EXPECT_EQ(lines, (Lines{"", message})) << r;
    }
  }
}

// The record of a 320 x 200 file like a.gif under /w999 /h999.
std::string wide_record(std::string name) {
  name.resize(14, ' ');
  return name + "     77  05-04-96   320  200   16  W H \r\n";
}

// A small file system of its own, mounted for the test and gone after it.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& at, const char* size) : at_(at) {
    if (::mkdir(at.c_str(), 0755) != 0) {
      why_not_ = std::string("mkdir: ") + std::strerror(errno);
    } else if (::mount("tmpfs", at.c_str(), "tmpfs", 0, size) != 0) {
      why_not_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string at_, why_not_;
  bool mounted_ = false;
};

// Every line of `log` after the header, or a failure when the log does not
// start with the header or does not end in a line end.
Lines lines_after_header(const std::string& log) {
  Lines lines;
  EXPECT_EQ(log.compare(0, log_header_bytes.size(), log_header_bytes), 0) << escaped(log);
  EXPECT_TRUE(log.ends_with("\r\n")) << escaped(log);
  for (std::size_t at = log_header_bytes.size(); at < log.size();) {
    std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    lines.push_back(log.substr(at, end + 2 - at));
    at = end + 2;
  }
  return lines;
}

// A disk that fills up during the run: the record that no longer fits is
// taken back whole, the run ends with 253, and once there is room again
// the next run's record follows on a line of its own.
TEST(LogFile, FullFileSystemLeavesNoHalfLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  TempDir dir;
  SmallFileSystem disk(dir.file("disk"), "size=16k");
  if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
  ASSERT_EQ(::mkdir(dir.file("gifs").c_str(), 0755), 0);
  // Records of 58 bytes: W and H flags, so each crossed the page's end in
  // three writes before. More of them than the log's page holds.
  const long page = ::sysconf(_SC_PAGESIZE);
  Lines records;
  for (long i = 0; i < page / 58 + 60; ++i) {
    const std::string name = "f" + std::to_string(1000 + i).append(".gif");
    put(dir.file("gifs/" + name), gif(320, 200, 4));
    records.push_back(wide_record(name));
  }
  // A log of one record, then the rest of the disk filled: what is left is
  // the rest of the log's page.
  EXPECT_EQ(pictoll(dir, {"gifs/f1000.gif", "/ldisk/gif.log", "/w999", "/h999", "/q"}).status, 3);
  {
    const int fill = ::open(dir.file("disk/fill").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fill, 0);
    const std::string block(4096, 'x');
    while (::write(fill, block.data(), block.size()) > 0) {
    }
    ::close(fill);
  }
  const RunResult full = pictoll(dir, {"gifs/*.gif", "/ldisk/gif.log", "/w999", "/h999", "/q"});
  EXPECT_EQ(full.status, 253) << full;
  EXPECT_EQ(screen_of(full).lines(), (Lines{"", "ERROR! Can't write log file disk/gif.log!"}))
      << full;
  const std::string log = read_file(dir.file("disk/gif.log"));
  const Lines written = lines_after_header(log);
  ASSERT_GT(written.size(), 2u);
  ASSERT_LT(written.size(), records.size());
  for (std::size_t i = 1; i < written.size(); ++i) EXPECT_EQ(written[i], records[i - 1]) << i;

  ASSERT_EQ(::unlink(dir.file("disk/fill").c_str()), 0);
  const std::string last = records.back().substr(0, records.back().find(' '));
  const RunResult next = pictoll(dir, {"gifs/" + last, "/ldisk/gif.log", "/w999", "/h999", "/q"});
  EXPECT_EQ(next.status, 3) << next;
  EXPECT_EQ(read_file(dir.file("disk/gif.log")), log + records.back());
}

// The results file on a disk that fills up: the line that no longer fits
// is taken back whole, and the run ends with 253.
TEST(LogFile, FullFileSystemLeavesNoHalfResultsLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  TempDir dir;
  SmallFileSystem disk(dir.file("disk"), "size=16k");
  if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
  ASSERT_EQ(::mkdir(dir.file("gifs").c_str(), 0755), 0);
  for (int i = 0; i < 40; ++i)
    put(dir.file("gifs/f" + std::to_string(1000 + i).append(".gif")), gif(320, 200, 4));
  const std::vector<std::string> args = {"gifs/*.gif", "--results=disk/r.jsonl", "/q"};
  ASSERT_EQ(pictoll(dir, args).status, 0);
  const std::string whole = read_file(dir.file("disk/r.jsonl"));
  ASSERT_EQ(::unlink(dir.file("disk/r.jsonl").c_str()), 0);
  {
    // The disk filled but for two pages, less than the results take.
    const int fill = ::open(dir.file("disk/fill").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fill, 0);
    const std::string block(4096, 'x');
    off_t filled = 0;
    for (ssize_t n; (n = ::write(fill, block.data(), block.size())) > 0;) filled += n;
    ASSERT_EQ(::ftruncate(fill, filled - 8192), 0);
    ::close(fill);
  }
  const RunResult full = pictoll(dir, args);
  EXPECT_EQ(full.status, 253) << full;
  EXPECT_EQ(screen_of(full).lines(), (Lines{"", "ERROR! Can't write results file disk/r.jsonl!"}))
      << full;
  const std::string cut = read_file(dir.file("disk/r.jsonl"));
  ASSERT_GT(whole.size(), cut.size());
  ASSERT_GT(cut.size(), 0u);
  EXPECT_TRUE(cut.ends_with("}\n")) << escaped(cut.substr(cut.size() - 40));
  EXPECT_EQ(whole.compare(0, cut.size(), cut), 0);
}

// Runs that start a new log at the same moment, or one left empty: one
// header, and every line whole.
TEST(LogFile, RunsSharingANewLogWriteOneHeaderAndWholeLines) {
  TempDir dir;
  std::set<std::string> expected;
  for (int i = 0; i < 150; ++i) {
    const std::string name = "f" + std::to_string(100 + i).append(".gif");
    put(dir.file(name), gif(320, 200, 4));
    expected.insert(wide_record(name));
  }
  constexpr int runs = 4;
  for (int round = 0; round < 6; ++round) {
    const bool empty = round % 2 == 1;
    SCOPED_TRACE(testing::Message() << "round " << round << (empty ? ", empty log" : ", no log"));
    ::unlink(dir.file("gif.log").c_str());
    if (empty) write_file(dir.file("gif.log"), "");
    std::vector<std::thread> threads;
    std::vector<RunResult> results(runs);
    for (int i = 0; i < runs; ++i) {
      threads.emplace_back([&, i] {
        results[i] = pictoll(dir, {"*.gif", "/lgif.log", "/w999", "/h999", "/q"});
      });
    }
    for (std::thread& t : threads) t.join();
    for (const RunResult& r : results) EXPECT_EQ(r.status, 0) << r;
    const Lines lines = lines_after_header(read_file(dir.file("gif.log")));
    std::size_t foreign = 0;  // broken records, or a second header
    for (const std::string& line : lines) foreign += expected.count(line) == 0;
    EXPECT_EQ(foreign, 0u) << "of " << lines.size() << " lines";
    std::multiset<std::string> want;
    for (int i = 0; i < runs; ++i) want.insert(expected.begin(), expected.end());
    EXPECT_TRUE(std::multiset<std::string>(lines.begin(), lines.end()) == want);
  }
}

// The interrupt key at every write of a run, answered y: whatever the run
// had written when it ended, the log holds whole lines only.
TEST(LogFile, RunInterruptedAtAnyWriteLeavesNoHalfLine) {
  if (testing_windows_build()) GTEST_SKIP() << "POSIX case: strace sends the signal";
  std::string strace;
  const char* path = std::getenv("PATH");
  for (std::string_view dirs = path ? path : ""; strace.empty() && !dirs.empty();) {
    const std::size_t end = std::min(dirs.find(':'), dirs.size());
    const std::string candidate = std::string(dirs.substr(0, end)) + "/strace";
    if (end > 0 && ::access(candidate.c_str(), X_OK) == 0) strace = candidate;
    dirs.remove_prefix(std::min(end + 1, dirs.size()));
  }
  if (strace.empty()) GTEST_SKIP() << "strace is not on PATH";
  TempDir dir;
  for (const char* name : {"a.gif", "b.gif", "c.gif"}) put(dir.file(name), gif(320, 200, 4));
  const std::vector<std::string> args = {"*.gif", "/lgif.log", "/w999"};
  const RunResult plain = pictoll(dir, args);
  ASSERT_EQ(plain.status, 0) << plain;
  const std::string full_log = read_file(dir.file("gif.log"));

  int interrupted = 0;
  for (int write = 1; write < 200; ++write) {
    SCOPED_TRACE(testing::Message() << "SIGINT at write " << write);
    ::unlink(dir.file("gif.log").c_str());
    RunOptions o;
    o.program = strace;
    o.args = {"-o",          "/dev/null", "-e",
              "trace=write", "-e",        "inject=write:signal=INT:when=" + std::to_string(write),
              program_path()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.cwd = dir.path();
    o.terminal = false;
    o.stdin_data = "y";
    const RunResult r = run_program(o);
    // A run ended before it opened the log leaves none.
    const bool logged = ::access(dir.file("gif.log").c_str(), F_OK) == 0;
    const std::string log = logged ? read_file(dir.file("gif.log")) : "";
    EXPECT_TRUE(!logged || log.ends_with("\r\n")) << escaped(log);
    EXPECT_EQ(full_log.compare(0, log.size(), log), 0) << escaped(log);
    if (r.status != 255) {
      EXPECT_EQ(log, full_log) << r;
      break;  // past the run's last break check
    }
    ++interrupted;
  }
  EXPECT_GT(interrupted, 5);
}

}  // namespace
