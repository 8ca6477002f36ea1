// Names and arguments from outside: a name an uploader chose is that one
// file, whatever it holds, and no later argument that names a file, nor an
// option that does not exist, lets the run go on as if all were well.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "pictoll_test_util.h"

namespace {

using namespace pictoll_test;

const std::string kSound = gifgen::minimal_gif();
const std::string kPadded = gifgen::minimal_gif() + std::string(4, '\0');
const std::string kNotAGif = "GIF00a";

std::string joined(const std::vector<std::string>& words) {
  std::string all;
  for (const std::string& w : words) all += (all.empty() ? "" : " ") + w;
  return all;
}

// The screen line that tells which file was checked: its filename row, or
// the message of a file that failed.
std::string shown_line(const RunResult& r) {
  Screen s;
  s.feed(r.out);
  for (const std::string& line : s.lines())
    if (line.starts_with("filename") || line.starts_with("ERROR!")) return line;
  return "";
}

// Each name is run as a script runs it, `pictoll "$f" /q`-like but with the
// report on, among neighbours that its wildcards would match: the file
// named so is checked, alone, with its own status. The status before names
// the run that took the name for a pattern.
TEST(Names, AnExistingNameIsThatEntryWhateverItHolds) {
  if (testing_windows_build()) GTEST_SKIP() << "POSIX case: Windows names cannot hold '*' or '?'";
  struct Case {
    std::string typed;
    std::function<void(const TempDir&)> make;
    int status;
    std::string shown;
  };
  const auto file = [](std::string name, std::string bytes) {
    return [name, bytes](const TempDir& d) { write_file(d.file(name), bytes); };
  };
  const std::vector<Case> cases = {
      // Before: a batch run over its sound neighbours, 0.
      {"evil*.gif", file("evil*.gif", kNotAGif), 250, "ERROR! evil*.gif is not a GIF file!"},
      {"up*.gif", file("up*.gif", kNotAGif), 250, "ERROR! up*.gif is not a GIF file!"},
      // Before: its sound neighbour up1.gif or x1.gif, 0.
      {"x?.gif", file("x?.gif", kNotAGif), 250, "ERROR! x?.gif is not a GIF file!"},
      {"d*r/a.gif",
       [](const TempDir& d) {
         ASSERT_EQ(::mkdir(d.file("d*r").c_str(), 0755), 0);
         write_file(d.file("d*r/a.gif"), kNotAGif);
       },
       250, "ERROR! D*R/a.gif is not a GIF file!"},
      // Before: hidden, 254.
      {".up.gif", file(".up.gif", kNotAGif), 250, "ERROR! .up.gif is not a GIF file!"},
      // Before: the usage screen or the version line, 0.
      {"--help", file("--help", kNotAGif), 250, "ERROR! --help is not a GIF file!"},
      {"--version", file("--version", kNotAGif), 250, "ERROR! --version is not a GIF file!"},
      {"-q.gif", file("-q.gif", kNotAGif), 250, "ERROR! -q.gif is not a GIF file!"},
      {"nl\n.gif", file("nl\n.gif", kNotAGif), 250, "ERROR! nl?.gif is not a GIF file!"},
      {"sound*.gif", file("sound*.gif", kSound), 0, row_line("filename", "sound*.gif")},
      // Before: not found, 254; now an entry that cannot be opened, and the
      // FIFO is not waited on.
      {"dir.gif", [](const TempDir& d) { ASSERT_EQ(::mkdir(d.file("dir.gif").c_str(), 0755), 0); },
       255, "ERROR! Could not open dir.gif!"},
      {"fifo*.gif",
       [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.file("fifo*.gif").c_str(), 0644), 0); }, 255,
       "ERROR! Could not open fifo*.gif!"},
      // A link is what it points to; one to nothing is no entry, so the name
      // is a pattern, and a path that ends in '/' is one too.
      {"link?.gif",
       [](const TempDir& d) {
         write_file(d.file("target"), kNotAGif);
         ASSERT_EQ(::symlink("target", d.file("link?.gif").c_str()), 0);
       },
       250, "ERROR! link?.gif is not a GIF file!"},
      {"dead*.gif",
       [](const TempDir& d) { ASSERT_EQ(::symlink("gone", d.file("dead*.gif").c_str()), 0); }, 0,
       row_line("filename", "dead1.gif")},
      {"sub/", [](const TempDir& d) { ASSERT_EQ(::mkdir(d.file("sub").c_str(), 0755), 0); }, 254,
       "ERROR! SUB/ not found!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escaped(c.typed));
    TempDir dir;
    for (const char* neighbour : {"up1.gif", "x1.gif", "dead1.gif", "evil1.gif"})
      write_file(dir.file(neighbour), kSound);
    c.make(dir);
    RunOptions o;
    o.terminal = false;
    o.timeout_ms = 5000;
    const ProgramRun run = run_in(dir, {c.typed, "/lrun.log"}, o);
    EXPECT_FALSE(run.result.timed_out) << run.result;
    EXPECT_EQ(run.result.status, c.status) << run.result;
    EXPECT_EQ(shown_line(run.result), c.shown) << run.result;
    // One file, or the pattern's one line: nothing else was looked at.
    const std::string log = read_file(dir.file("run.log"));
    EXPECT_EQ(count_of(log, "\r\n"), 3u) << escaped(log);
  }
}

// A name that exists is opened at once: its directory is never read, so a
// single-file run costs the same among 100,000 files as alone. Before, a name
// of more than eight letters read the whole directory to match its case.
TEST(Names, AnExistingNameIsOpenedWithoutReadingItsDirectory) {
  if (testing_windows_build()) GTEST_SKIP() << "POSIX case: the system calls are POSIX's";
  const std::string reason = strace_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  for (const char* name : {"photographs.gif", "photographs1.gif", "PHOTOGRAPHS.GIF"})
    write_file(dir.file(name), kSound);
  for (const char* typed : {"photographs.gif", "./photographs.gif", "up*load.gif"}) {
    SCOPED_TRACE(typed);
    write_file(dir.file("up*load.gif"), kSound);
    RunOptions o;
    o.program = strace_path();
    o.args = {"-f",           "-qq", "-o", dir.file("trace"), "-e", "trace=getdents,getdents64",
              program_path(), typed, "/q"};
    o.cwd = dir.path();
    o.terminal = false;
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};  // a leak check would need ptrace, which strace holds
    const RunResult r = run_program(o);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(read_file(dir.file("trace")), "") << "the directory was read";
  }
}

// A single-file run of an exact name cuts that file only.
TEST(Names, TheExactNameAloneIsCut) {
  if (testing_windows_build()) GTEST_SKIP() << "POSIX case: Windows names cannot hold '*' or '?'";
  TempDir dir;
  for (const char* name : {"a*.gif", "a1.gif", "a?.gif"}) write_file(dir.file(name), kPadded);
  const RunResult r = run_plain(dir, {"a?.gif", "/q", "/t"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(read_file(dir.file("a?.gif")), kSound);
  EXPECT_EQ(read_file(dir.file("a1.gif")), kPadded);
  EXPECT_EQ(read_file(dir.file("a*.gif")), kPadded);
}

// From argument 2 on, a name that exists is never an option: the run is
// refused before anything is shown, cut or logged. A missing name is passed
// over as it always was, and a missing path with a slash is still an option.
// Unknown long and dash options are refused the same way, in quiet mode too.
TEST(Names, LaterArgumentsThatNameEntriesOrUnknownOptionsAreRefused) {
  if (testing_windows_build()) GTEST_SKIP() << "POSIX case: later arguments are options there";
  TempDir dir;
  const std::string abs_file = dir.file("b.gif");
  const std::string abs_dir = dir.file("sub");
  struct Case {
    std::vector<std::string> later;
    std::string refused;  // the argument named, or "" where the run goes on
    bool cut = false;     // where it goes on: whether /t took effect
  };
  const std::vector<Case> cases = {
      {{abs_file}, abs_file},
      {{abs_dir}, abs_dir},
      {{abs_dir + "/"}, abs_dir + "/"},
      {{"b.gif"}, "b.gif"},
      {{"dead.gif"}, "dead.gif"},     // a link to nothing is still there
      {{"b.gif", "c.gif"}, "b.gif"},  // the shell expanded *.gif
      {{"/q", "-q", "b.gif"}, "-q"},  // the first one in order
      {{"b.gif", "-q"}, "b.gif"},
      {{"-q"}, "-q"},
      {{"-"}, "-"},
      {{"--"}, "--"},
      {{"--results"}, "--results"},
      {{"--results", "r.jsonl"}, "--results"},
      {{"--result=r.jsonl"}, "--result=r.jsonl"},
      {{"--Results=r.jsonl"}, "--Results=r.jsonl"},
      {{"--decode=lax"}, "--decode=lax"},
      {{"--decoder"}, "--decoder"},
      {{"--help"}, "--help"},
      {{"/q", "--x=/t"}, "--x=/t"},
      {{"nothere.gif", "/t"}, "", true},
      {{"nothere.gif"}, "", false},
      {{dir.file("nothere.gif")}, "", true},  // "/tmp/..." is /t, as designed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.later));
    for (const char* name : {"a.gif", "b.gif", "c.gif"}) write_file(dir.file(name), kPadded);
    ::mkdir(abs_dir.c_str(), 0755);
    ::symlink("gone", dir.file("dead.gif").c_str());
    for (bool quiet : {false, true}) {
      std::vector<std::string> args = {"a.gif", "/lrun.log", "--results=r.jsonl"};
      if (quiet) args.push_back("/q");
      if (c.refused.empty()) {
        args.insert(args.end(), c.later.begin(), c.later.end());
      } else {
        args.push_back("/t");
        args.insert(args.end(), c.later.begin(), c.later.end());
      }
      const ProgramRun run = run_in(dir, args);
      if (c.refused.empty()) {
        EXPECT_EQ(run.result.status, 0) << run.result;
        EXPECT_EQ(read_file(dir.file("a.gif")), c.cut ? kSound : kPadded);
        write_file(dir.file("a.gif"), kPadded);
        ::unlink(dir.file("run.log").c_str());
        ::unlink(dir.file("r.jsonl").c_str());
        continue;
      }
      const std::string message = c.refused.starts_with("-")
                                      ? "ERROR! Unknown option " + c.refused + "!"
                                      : "ERROR! Only one file name or pattern: " + c.refused + "!";
      EXPECT_EQ(run.result.status, 255) << run.result;
      EXPECT_EQ(unwrapped_text(run.screen), "\n" + message + "\n") << run.result;
      EXPECT_EQ(run.screen.attr_line(1, legend()).substr(0, 7), "RRRRRRR") << run.result;
      EXPECT_TRUE(ends_in_default_colours(run.result.terminal)) << run.result;
      EXPECT_EQ(read_file(dir.file("a.gif")), kPadded) << "cut although refused";
      for (const char* output : {"run.log", "r.jsonl"})
        EXPECT_NE(::access(dir.file(output).c_str(), F_OK), 0) << output << " written";
    }
  }
}

}  // namespace
