// What only the Windows build does, where DOS's own world is at home: the
// console's real start-up attribute, the batch file of windows/README.md, files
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
#include <sstream>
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

// A run of the program in `dir` on a terminal of its own, with the log and
// the results file, and what each of them holds.
struct Outputs {
  ProgramRun run;
  std::string log, results;
};

// Wine reads the command line and writes the console in the charset of
// LANG: UTF-8 here, as a Windows command line holds any name.
RunOptions in_utf8() {
  RunOptions o;
  o.env = {"LANG=C.UTF-8"};
  return o;
}

Outputs run_with_outputs(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin() + 1, {"/lrun.log", "--results=r.jsonl"});
  Outputs o{run_in(dir, args, in_utf8()), "", ""};
  if (std::filesystem::exists(dir.file("run.log"))) o.log = read_file(dir.file("run.log"));
  if (std::filesystem::exists(dir.file("r.jsonl"))) o.results = read_file(dir.file("r.jsonl"));
  return o;
}

// A name checked by name, by pattern and from a list, in a directory of
// `files` (sound GIFs) and `damaged` (no GIF): the status, the name as
// shown on the console and on a redirected output, the log line and the
// results line.
struct NameCase {
  std::string label;
  std::vector<std::string> files;
  std::string damaged;
  std::string typed;
  std::string pattern;  // the same file by a wildcard, or "" for none
  int status;           // of the file typed
  // Wine's console writes a character outside the BMP as two U+FFFD: that
  // name is looked for on the redirected output alone.
  bool console_shows = true;
};

void check_name(const NameCase& c) {
  SCOPED_TRACE(c.label);
  std::vector<std::pair<std::string, std::vector<std::string>>> modes = {{"name", {c.typed}}};
  if (!c.pattern.empty()) modes.push_back({"pattern", {c.pattern}});
  modes.push_back({"list", {"--files0-from=list"}});
  // Only a name not found is shown upper-cased, as typed names are.
  std::string said, logged;
  switch (c.status) {
    case 0:
      said = row_line("filename", c.typed);
      logged = log_record_bytes(c.typed, 35, "02-03-101", 1, 1, 2, "");
      break;
    case 250:
      said = "ERROR! " + c.typed + " is not a GIF file!";
      logged = log_failure_bytes(c.typed, "NOT A GIF FILE");
      break;
    case 254:
      said = "ERROR! " + upper(c.typed) + " not found!";
      logged = log_failure_bytes(upper(c.typed), "NOT FOUND");
      break;
    default:
      said = "ERROR! Could not open " + c.typed + "!";
      logged = log_failure_bytes(c.typed, "COULD NOT OPEN");
  }
  const std::string result_line =
      "{\"path\":\"" + c.typed + "\",\"status\":" + std::to_string(c.status);
  for (const auto& [mode, args] : modes) {
    SCOPED_TRACE(mode);
    TempDir dir;
    for (const std::string& f : c.files) put_minimal(dir, f);
    if (!c.damaged.empty()) write_file(dir.file(c.damaged), "GIF00a");
    write_file(dir.file("list"), c.typed + '\0');
    const Outputs o = run_with_outputs(dir, args);
    // A list's run ends 0 whatever its files' statuses.
    EXPECT_EQ(o.run.result.status, mode == "list" ? 0 : c.status) << o.run.result;
    EXPECT_NE(o.results.find(result_line), std::string::npos) << o.results;
    EXPECT_NE(o.log.find(logged), std::string::npos) << escaped(o.log);
    if (c.console_shows) {
      EXPECT_NE(unwrapped_text(o.run.screen).find(said), std::string::npos) << said << "\n"
                                                                            << o.run.result;
    }
    RunOptions plain = in_utf8();
    plain.terminal = false;
    const RunResult redirected = run_in(dir, args, plain).result;
    EXPECT_NE(redirected.out.find(said), std::string::npos) << said << "\n" << redirected;
  }
}

// Names outside the ANSI code page are checked like any other, and kept as
// UTF-8 inside: shown as they are, written so to the log and the results.
TEST(Windows, NamesOutsideTheAnsiCodePage) {
  SKIP_UNLESS_WINDOWS_BUILD();
  const std::vector<NameCase> cases = {
      {"cyrillic", {"кот.gif"}, "", "кот.gif", "*от.gif", 0},
      {"cjk", {"猫.gif"}, "", "猫.gif", "?.gif", 0},
      {"emoji", {"😀.gif"}, "", "😀.gif", "*.gif", 0, false},
      {"accent", {"café.gif"}, "", "café.gif", "caf*.gif", 0},
  };
  for (const NameCase& c : cases) check_name(c);
}

// A trailing dot or space is part of the name, never dropped to find
// another file; a device name is never opened as the device, and a file
// that has such a name is checked as that file.
TEST(Windows, NamesKeepTheirDotsSpacesAndDevices) {
  SKIP_UNLESS_WINDOWS_BUILD();
  const std::vector<NameCase> cases = {
      {"trailing dot, no such file", {"x.gif"}, "", "x.gif.", "", 254},
      {"trailing dot, its own file", {"x.gif"}, "x.gif.", "x.gif.", "", 250},
      {"trailing space, no such file", {"x.gif"}, "", "x.gif ", "", 254},
      {"trailing space, its own file", {"x.gif"}, "x.gif ", "x.gif ", "", 250},
      {"device name", {}, "", "aux.gif", "", 255},
      {"device itself", {}, "", "CON", "", 255},
      {"a file with a device's name", {"nul.gif"}, "", "nul.gif", "nu?.gif", 0},
  };
  for (const NameCase& c : cases) check_name(c);
}

// A path longer than 260 characters is a file like any other: each open,
// search and status query of the file asks for its "\\?\" full path, which
// the system takes at any length. Wine takes a long path without it too,
// so its trace shows what the program asked for.
TEST(Windows, LongPathsAreAskedForByTheirFullPath) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  const std::string here = dir.file(std::string(90, 'c'));
  const std::string sub = std::string(80, 'e') + "/" + std::string(80, 'e');
  std::filesystem::create_directories(here + "/" + sub);
  write_file(here + "/" + sub + "/a.gif", gifgen::minimal_gif());
  write_file(here + "/list", sub + "/a.gif" + '\0');
  ASSERT_GT(windows_path(here + "/" + sub + "/a.gif").size(), 260u);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {sub + "/a.gif"}, {sub + "/*.gif"}, {"--files0-from=list"}}) {
    SCOPED_TRACE(args[0]);
    RunOptions o;
    o.terminal = false;
    o.cwd = here;
    o.args = args;
    o.env = {"WINEDEBUG=trace+file"};
    const RunResult r = run_program(o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(row_line("filename", "a.gif")), std::string::npos) << r.out;
    // Wine writes each '\' of a name as "\\", and a long one only so far:
    // the calls are those that name the directory of the file.
    std::string traced;
    for (char ch : "\\\\?\\" + windows_path(here))
      traced += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    int asked = 0;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      const bool call = line.find(":CreateFileW L\"") != std::string::npos ||
                        line.find(":FindFirstFileExW L\"") != std::string::npos ||
                        line.find(":GetFileAttributesW L\"") != std::string::npos;
      if (!call || line.find(std::string(40, 'e')) == std::string::npos) continue;
      ++asked;
      EXPECT_NE(line.find("L\"" + traced), std::string::npos) << line;
    }
    EXPECT_GT(asked, 0) << r.err.substr(0, 2000);
  }
}

// From argument 2 on, an argument that begins with '-' is a long option,
// known or refused, and one that names an existing entry is refused: before
// the banner, also in quiet mode, with nothing read or logged, so that a
// damaged image never passes with 0 for a mistyped option. The first
// offending argument is the one named.
TEST(Windows, MistypedOptionsAndSecondNamesAreRefused) {
  SKIP_UNLESS_WINDOWS_BUILD();
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--decod"}, "Unknown option --decod"},
      {{"--decode=lax"}, "Unknown option --decode=lax"},
      {{"--result=x.json"}, "Unknown option --result=x.json"},
      {{"-q"}, "Unknown option -q"},
      {{"--jobs=0"}, "Bad value in --jobs=0"},
      {{"a.gif"}, "Only one file name or pattern: a.gif"},
      {{"--decod", "a.gif"}, "Unknown option --decod"},
  };
  for (const auto& [options, said] : cases) {
    SCOPED_TRACE(said);
    TempDir dir;
    write_file(dir.file("bad.gif"), "GIF89a\x80\x02");
    put_minimal(dir, "a.gif");
    const ProgramRun run = run_in(dir, concat({{"bad.gif", "/q", "/lrun.log"}, options}));
    EXPECT_EQ(run.result.status, 255) << run.result;
    EXPECT_EQ(run.screen.lines(), (std::vector<std::string>{"", "ERROR! " + said + "!"}))
        << run.result;
    EXPECT_FALSE(std::filesystem::exists(dir.file("run.log")));
  }
}

// A search that fails for another reason than a name not there is no empty
// directory: "Can't read directory", 255. A directory part that is not
// there, or names a file, matches nothing, as on POSIX.
TEST(Windows, SearchErrorsAreTold) {
  SKIP_UNLESS_WINDOWS_BUILD();
  struct Case {
    std::string pattern;
    int status;
    std::string said, logged;
  };
  const std::vector<Case> cases = {
      {"loop\\*.gif", 255, "ERROR! Can't read directory LOOP\\!",
       log_failure_bytes("LOOP\\", "CAN'T READ DIRECTORY")},
      {"none\\*.gif", 254, "ERROR! NONE\\*.GIF not found!",
       log_failure_bytes("NONE\\*.GIF", "NOT FOUND")},
      {"a.gif\\*.gif", 254, "ERROR! A.GIF\\*.GIF not found!",
       log_failure_bytes("A.GIF\\*.GIF", "NOT FOUND")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    TempDir dir;
    put_minimal(dir, "a.gif");
    ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
    const ProgramRun run = run_in(dir, {c.pattern, "/lrun.log"});
    EXPECT_EQ(run.result.status, c.status) << run.result;
    EXPECT_NE(unwrapped_text(run.screen).find(c.said), std::string::npos) << run.result;
    const std::string log = read_file(dir.file("run.log"));
    EXPECT_NE(log.find(c.logged), std::string::npos) << escaped(log);
  }
}

// A list from a pipe that another program writes, slowly, with its last
// name without a NUL: every name is checked, in order, and only the pipe's
// end ends the list.
TEST(Windows, ListFromAnotherProgramsPipe) {
  SKIP_UNLESS_WINDOWS_BUILD();
  TempDir dir;
  for (const char* name : {"a.gif", "b.gif", "c.gif"}) put_minimal(dir, name);
  RunOptions o;
  o.terminal = false;
  o.cwd = dir.path();
  // The shell's pipe, from a writer that pauses between the names.
  o.program = "/bin/sh";
  o.env = launcher_environment();
  o.args = {"-c", "(printf 'a.gif\\0'; sleep 0.3; printf 'b.gif\\0'; sleep 0.3; printf c.gif) | " +
                      program_launcher() + " '" + program_path() +
                      "' --files0-from=- /q --results=r.jsonl"};
  const RunResult r = run_program(o);
  EXPECT_EQ(r.status, 0) << r;
  const std::string results = read_file(dir.file("r.jsonl"));
  std::vector<std::string> paths;
  for (std::size_t at = 0; (at = results.find("{\"path\":\"", at)) != std::string::npos; ++at)
    paths.push_back(results.substr(at + 9, 5));
  EXPECT_EQ(paths, (std::vector<std::string>{"a.gif", "b.gif", "c.gif"})) << results;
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

// The batch file of windows/README.md, run as it stands with PICTOLL on the PATH:
// each file lands at the label its ERRORLEVEL leads to.
TEST(Windows, ReadmeBatchFileSortsFilesByTheirErrorlevel) {
  SKIP_UNLESS_WINDOWS_BUILD();
  const std::string readme = read_file(
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "windows" / "README.md")
          .string());
  const auto begin = readme.find("\n```bat\n");
  ASSERT_NE(begin, std::string::npos) << "windows/README.md has no bat block";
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
