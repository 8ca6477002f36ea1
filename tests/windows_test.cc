// What only the Windows build does, where DOS's own world is at home: the
// console's real start-up attribute, the README's batch file, files
// found by their attributes and by their short names, and drive letters
// with backslashes. These run under Wine (windows/build_and_test.sh), whose
// drive Z: is the Linux root, and skip for every other build.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "harness/screen.h"
#include "pictoll_test_util.h"

namespace {

using namespace pictoll_test;

#define SKIP_UNLESS_WINDOWS_BUILD() \
  if (!testing_windows_build()) GTEST_SKIP() << "Windows build only (PICTOLL=...exe)"

// The Windows name of a Linux path: Wine's drive Z: is the root.
std::string windows_path(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

void put_minimal(const TempDir& dir, const std::string& name) {
  write_file(dir.file(name), gifgen::minimal_gif());
  set_mtime(dir.file(name), 2001, 2, 3);
}

std::vector<std::string> filename_rows(const Screen& screen) {
  std::vector<std::string> rows;
  for (const std::string& line : screen.lines())
    if (line.starts_with("filename")) rows.push_back(line);
  return rows;
}

// The line of the screen that is `text`, or -1.
int line_of(const Screen& screen, const std::string& text) {
  const auto lines = screen.lines();
  const auto at = std::find(lines.begin(), lines.end(), text);
  return at == lines.end() ? -1 : int(at - lines.begin());
}

// A run of Wine's command interpreter in `dir`, on a terminal of its own.
ProgramRun run_cmd(const TempDir& dir, const std::string& command) {
  RunOptions o;
  o.program = "cmd.exe";
  return run_in(dir, {"/c", command}, o);
}

// The start-up attribute is read from the console, and every restore gives
// it back: here light yellow on blue, set by COLOR before the program runs.
TEST(Windows, StartUpAttributeIsTheConsoles) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  put_minimal(dir, "X.GIF");
  const ProgramRun run = run_cmd(dir, "color 1E && " + windows_path(program_path()) + " X.GIF /w5");
  EXPECT_EQ(run.result.status, 1) << run.result;
  const Screen& s = run.screen;
  const int message = line_of(s, "X.GIF: Width is below Minimum of 5");
  const int size_row = line_of(s, row_line("image size", "35"));
  ASSERT_GT(message, 0) << run.result;
  ASSERT_GT(size_row, 0) << run.result;
  // The rows in their own colours, the closing clear and the message after
  // the block in the start-up attribute.
  EXPECT_EQ(s.cell(size_row, 0).attr, 0x02);
  EXPECT_EQ(s.cell(size_row, value_column).attr, 0x0E);
  for (int col : {0, 40, 79}) {
    SCOPED_TRACE(col);
    EXPECT_EQ(s.cell(size_row + 1, col).attr, 0x1E);
    EXPECT_EQ(s.cell(message, col).attr, 0x1E);
  }
  EXPECT_TRUE(s.unknown_sequences().empty()) << run.result;
}

// The README's own batch file, run as it stands with PICTOLL on the PATH:
// each file lands at the label its ERRORLEVEL leads to.
TEST(Windows, ReadmeBatchFileSortsFilesByTheirErrorlevel) {
  SKIP_UNLESS_WINDOWS_BUILD();
  const std::string readme = read_file(
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "README.md").string());
  const auto begin = readme.find("\n```bat\n");
  ASSERT_NE(begin, std::string::npos) << "README.md has no bat block";
  const auto body = begin + 8;
  const auto end = readme.find("\n```", body);
  ASSERT_NE(end, std::string::npos);
  std::string batch;
  for (char c : readme.substr(body, end + 1 - body))
    batch += c == '\n' ? "\r\n" : std::string(1, c);

  TempDir dir;
  write_file(dir.file("CHECK.BAT"), batch);
  const auto picture = [](unsigned width, unsigned height) {
    return gifgen::GifBuilder{}.header("GIF89a", width, height, 0).trailer().data;
  };
  struct Case {
    std::string name, bytes;
    int year;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"OK.GIF", picture(640, 480), 1996, "OK.GIF accepted"},
      {"SMALL.GIF", picture(320, 200), 1996, "SMALL.GIF is smaller than 640 x 480"},
      {"OLD.GIF", picture(800, 600), 1990, "OLD.GIF is older than 1995"},
      {"BAD.GIF", "GIF89a\x80\x02", 1996, "BAD.GIF is damaged"},
      {"NONE.GIF", "", 0, "NONE.GIF not found"},
  };
  for (const Case& c : cases) {
    if (c.year == 0) continue;
    write_file(dir.file(c.name), c.bytes);
    set_mtime(dir.file(c.name), c.year, 6, 1);
  }
  std::string exe_dir = windows_path(program_path());
  exe_dir.erase(exe_dir.rfind('\\'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o;
    o.program = "cmd.exe";
    o.env = {"WINEPATH=" + exe_dir};
    const ProgramRun run = run_in(dir, {"/c", "CHECK.BAT " + c.name}, o);
    const auto lines = run.screen.lines();
    ASSERT_FALSE(lines.empty()) << run.result;
    EXPECT_EQ(lines.back(), c.said) << run.result;
    // Quiet: nothing else, but for a file not found (its message and the
    // usage screen come in quiet mode too).
    if (c.year != 0) {
      EXPECT_EQ(lines.size(), 1u) << run.result;
    }
  }
}

// The search's filter for normal files goes by the attributes: read-only
// and archive files match, hidden and system files do not.
TEST(Windows, FilesMatchByTheirAttributes) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  const std::vector<std::pair<std::string, unsigned>> files = {
      {"a.gif", 0x01}, {"b.gif", 0x02}, {"c.gif", 0x20}, {"d.gif", 0x04}, {"e.gif", 0x21}};
  for (const auto& [name, attributes] : files) {
    put_minimal(dir, name);
    set_dos_attributes(dir.file(name), attributes);
  }
  const ProgramRun run = run_in(dir, {"*.gif"});
  EXPECT_EQ(run.result.status, 0) << run.result;
  std::vector<std::string> shown = filename_rows(run.screen);
  std::sort(shown.begin(), shown.end());  // the system's own order
  EXPECT_EQ(shown,
            (std::vector<std::string>{row_line("filename", "a.gif"), row_line("filename", "c.gif"),
                                      row_line("filename", "e.gif")}))
      << run.result;
}

// Names match as Windows matches them, by their 8.3 short names too, and
// the name shown is the one the system returns: the long one.
TEST(Windows, ShortNamesMatchAndTheLongNameIsShown) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  put_minimal(dir, "picture.jpeg");
  const ProgramRun run = run_in(dir, {"*.jpe"});
  EXPECT_EQ(run.result.status, 0) << run.result;
  EXPECT_EQ(filename_rows(run.screen),
            std::vector<std::string>{row_line("filename", "picture.jpeg")})
      << run.result;
}

// A drive letter and backslashes: each match opens behind the directory
// part, which failure messages and failure lines show upper-cased.
TEST(Windows, DriveLetterAndBackslashes) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  TempDir elsewhere;  // the run's own directory: nothing to find there
  put_minimal(dir, "a.gif");
  write_file(dir.file("b.gif"), "GIF00a");
  const std::string prefix = windows_path(dir.path()) + "\\";
  const ProgramRun run = run_in(elsewhere, {prefix + "*.gif", "/lrun.log"});
  EXPECT_EQ(run.result.status, 0) << run.result;
  const std::string subject = upper(prefix) + "b.gif";
  EXPECT_EQ(filename_rows(run.screen), std::vector<std::string>{row_line("filename", "a.gif")})
      << run.result;
  EXPECT_NE(unwrapped_text(run.screen).find("ERROR! " + subject + " is not a GIF file!"),
            std::string::npos)
      << run.result;
  const std::string log = read_file(elsewhere.file("run.log"));
  EXPECT_NE(log.find("a.gif              35  02-03-101     1    1    2  \r\n"), std::string::npos)
      << log;
  const std::string padded =
      subject + std::string(48 - std::min<std::size_t>(48, subject.size()), ' ');
  EXPECT_NE(log.find("\r\n" + padded + " NOT A GIF FILE\r\n"), std::string::npos) << log;
}

// A drive letter with no backslash names that drive's current directory:
// the files found there must be opened there, not in the current drive's.
TEST(Windows, DriveLetterWithoutBackslash) {
  SKIP_UNLESS_WINDOWS_BUILD();
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix || !*prefix) GTEST_SKIP() << "WINEPREFIX is not set: where is drive C:?";
  // Drive C: is Wine's drive_c, whose current directory is its root. The
  // name is this run's own, as the prefix is shared by every test.
  const std::string name = "PT" + std::to_string(::getpid() % 1000000) + ".GIF";
  const std::string path = std::string(prefix) + "/drive_c/" + name;
  write_file(path, gifgen::minimal_gif());
  TempDir dir;
  const ProgramRun run = run_in(dir, {"C:" + name});
  std::remove(path.c_str());
  EXPECT_EQ(run.result.status, 0) << run.result;
  EXPECT_EQ(filename_rows(run.screen), std::vector<std::string>{row_line("filename", name)})
      << run.result;
}

// A cut never touches a file marked read-only, whatever the account may do
// (Wine's root may write to any file), nor one another process holds a
// lock on (here a lock of the file system, which Wine's own locks respect):
// the file is one that cannot be opened for update, "Could not open", 255,
// its bytes and date kept.
TEST(Windows, CutRefusesAReadOnlyOrLockedFile) {
  SKIP_UNLESS_WINDOWS_BUILD();
  const std::string gif = gifgen::minimal_gif();
  const std::string bytes = gif + std::string(3, '\0');
  struct Case {
    const char* what;
    mode_t mode;
    bool locked;
    bool cut;
  } cases[] = {
      {"writable", 0644, false, true},
      {"read-only", 0444, false, false},
      {"locked by another process", 0644, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("X.GIF"), bytes);
    set_mtime(dir.file("X.GIF"), 1994, 3, 15);
    ASSERT_EQ(::chmod(dir.file("X.GIF").c_str(), c.mode), 0);
    const int holder = c.locked ? ::open(dir.file("X.GIF").c_str(), O_RDWR) : -1;
    if (c.locked) {
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;  // from 0 to any end
      ASSERT_EQ(::fcntl(holder, F_SETLK, &lock), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(dir.file("X.GIF").c_str(), &before), 0);
    const ProgramRun run = run_in(dir, {"X.GIF", "/t", "/q", "/lt.log"});
    if (holder >= 0) ::close(holder);
    const std::string log = read_file(dir.file("t.log"));
    if (c.cut) {
      EXPECT_EQ(run.result.status, 0) << run.result;
      EXPECT_EQ(read_file(dir.file("X.GIF")), gif);
      EXPECT_EQ(log, log_header_bytes +
                         log_record_bytes("X.GIF", gif.size(), "03-15-94", 1, 1, 2, "T "));
      continue;
    }
    EXPECT_EQ(run.result.status, 255) << run.result;
    EXPECT_EQ(run.screen.lines(),
              (std::vector<std::string>{"", "", "ERROR! Could not open X.GIF!"}))
        << run.result;
    EXPECT_EQ(log, log_header_bytes + log_failure_bytes("X.GIF", "COULD NOT OPEN FILE"));
    EXPECT_EQ(read_file(dir.file("X.GIF")), bytes);
    struct stat after {};
    ASSERT_EQ(::stat(dir.file("X.GIF").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  }
}

// Six runs that share a log, round after round, each starting it anew (no
// log, or one of 0 bytes): one header, every line whole and none lost.
TEST(Windows, RunsSharingALogWriteOneHeaderAndWholeLines) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  std::multiset<std::string> one_run;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "f" + std::to_string(100 + i).append(".gif");
    put_minimal(dir, name);
    one_run.insert(log_record_bytes(name, 35, "02-03-101", 1, 1, 2, "W "));
  }
  constexpr int runs = 6, rounds = 12;
  for (int round = 0; round < rounds; ++round) {
    const bool empty = round % 2 == 1;
    SCOPED_TRACE(testing::Message() << "round " << round << (empty ? ", empty log" : ", no log"));
    std::remove(dir.file("gif.log").c_str());
    if (empty) write_file(dir.file("gif.log"), "");
    std::vector<std::thread> threads;
    std::vector<RunResult> results(runs);
    RunOptions o;
    o.terminal = false;
    for (int i = 0; i < runs; ++i)
      threads.emplace_back([&, i] {
        results[i] = run_in(dir, {"*.gif", "/lgif.log", "/w9", "/q"}, o).result;
      });
    for (std::thread& t : threads) t.join();
    for (const RunResult& r : results) EXPECT_EQ(r.status, 0) << r;
    const std::string log = read_file(dir.file("gif.log"));
    ASSERT_TRUE(log.starts_with(log_header_bytes)) << escaped(log);
    std::multiset<std::string> lines, want;
    for (std::size_t at = log_header_bytes.size(); at < log.size();) {
      const std::size_t end = std::min(log.find("\r\n", at), log.size() - 2);
      lines.insert(log.substr(at, end + 2 - at));
      at = end + 2;
    }
    for (int i = 0; i < runs; ++i) want.insert(one_run.begin(), one_run.end());
    EXPECT_TRUE(lines == want) << escaped(log);
  }
}

// A link is written through only once its owner is known: every open for
// writing of the log, the results file and a file to cut either creates
// the name (CREATE_NEW never follows a link) or opens the name itself
// (FILE_FLAG_OPEN_REPARSE_POINT), never following a link untested. Wine
// shows no reparse points, so this is what the program asks of the
// system, as Wine's trace of its calls tells it.
TEST(Windows, NoWriteFollowsALinkUntested) {
  SKIP_UNLESS_WINDOWS_BUILD();
  const std::string padded = gifgen::minimal_gif() + std::string(3, '\0');
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* name;  // the file written
    bool there;        // before the run
  } cases[] = {
      {"a new log", {"/lcheck.log"}, "check.log", false},
      {"a log there", {"/lcheck.log"}, "check.log", true},
      {"a new results file", {"--results=r.jsonl"}, "r.jsonl", false},
      {"a results file there", {"--results=r.jsonl"}, "r.jsonl", true},
      {"a cut", {"/t"}, "X.GIF", true},
  };
  // CreateFileA or CreateFileW: the name, the access, the sharing, the
  // security, the disposition and the flags.
  const std::regex open_call(
      R"re(\.CreateFile[AW]\([0-9a-f]+ L?"([^"]*)",([0-9a-f]+),[0-9a-f]+,[0-9a-f]+,([0-9a-f]+),([0-9a-f]+),)re");
  constexpr unsigned long writes =
      0x40000000 | 0x10000000 | 0x2 | 0x4;  // GENERIC_WRITE, _ALL, data
  constexpr unsigned long create_new = 1, as_itself = 0x00200000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("X.GIF"), padded);
    if (c.there && std::string(c.name) != "X.GIF") write_file(dir.file(c.name), "");
    RunOptions o;
    o.terminal = false;
    o.env = {"WINEDEBUG=+relay"};
    o.timeout_ms = 60000;
    const ProgramRun run = run_in(dir, concat({{"X.GIF", "/q"}, c.args}), o);
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    int opened = 0;
    const std::string& trace = run.result.err;
    for (std::sregex_iterator at(trace.begin(), trace.end(), open_call), end; at != end; ++at) {
      const std::string name = upper((*at)[1].str());
      // The trace shows whole registers: a DWORD is their low half.
      const auto dword = [&](int i) {
        return std::stoul((*at)[i].str(), nullptr, 16) & 0xFFFFFFFFul;
      };
      const unsigned long access = dword(2), disposition = dword(3), flags = dword(4);
      if (!name.ends_with(upper(c.name)) || (access & writes) == 0) continue;
      ++opened;
      EXPECT_TRUE(disposition == create_new || (flags & as_itself) != 0) << at->str();
    }
    EXPECT_GT(opened, 0) << "no open for writing of " << c.name << " in the trace";
  }
}

}  // namespace
