// Names from a list (--files0-from=LIST): each NUL-ended name is the file of
// that name, checked as a single-file run of it checks it, in the list's
// order, with the list read as the run goes; and results written into
// whatever the results path is (a FIFO, a pipe).
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "pictoll_test_util.h"
#include "report_format.h"

namespace {

using namespace pictoll_test;

std::string gif(unsigned width) {
  gifgen::GifBuilder b;
  b.header("GIF89a", width, 1, gifgen::screen_flags(true, 1)).color_table(2).image({}).trailer();
  return b.data;
}

std::string broken_gif() { return gifgen::GifBuilder{gif(1)}.truncate(20).data; }

void put(const TempDir& dir, const std::string& name, const std::string& bytes) {
  write_file(dir.file(name), bytes);
  set_mtime(dir.file(name), 2001, 6, 15);
}

// f000.gif, f001.gif, ...: `count` small sound GIFs; their names.
std::vector<std::string> numbered_gifs(const TempDir& dir, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.gif", i);
    names.emplace_back(name);
    write_file(dir.file(name), gif(10));
  }
  return names;
}

std::string nul_ended(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += n + '\0';
  return list;
}

RunResult pictoll(const TempDir& dir, const std::vector<std::string>& args,
                  const std::string& stdin_data = "") {
  RunOptions o;
  o.terminal = false;
  o.stdin_data = stdin_data;
  return run_in(dir, args, o).result;
}

std::string without(const std::string& text, const std::string& head) {
  return text.starts_with(head) ? text.substr(head.size()) : "(no " + escaped(head) + ") " + text;
}

// Waits until `path` holds `lines` lines; false after ten seconds.
bool wait_for_lines(const std::string& path, std::size_t lines) {
  for (int i = 0; i < 1000; ++i) {
    if (::access(path.c_str(), R_OK) == 0 && count_of(read_file(path), "\n") >= lines) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A thread that sends `sig` to the run of `program` in `dir` once its log
// holds `records` records, and sets `killed` when it has; it gives up after
// ten seconds.
std::thread kill_after_records(const TempDir& dir, const std::string& program, std::size_t records,
                               int sig, bool& killed) {
  return std::thread([&dir, program, records, sig, &killed] {
    for (int i = 0; i < 2000 && !killed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (::access(dir.file("run.log").c_str(), R_OK) != 0 ||
          count_of(read_file(dir.file("run.log")), ".gif") < records)
        continue;
      const pid_t pid = find_process(program, canonical(dir.path()));
      killed = pid > 0 && ::kill(pid, sig) == 0;
    }
  });
}

class FileList : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_windows_build()) GTEST_SKIP() << "the list's names are POSIX names here";
  }
};

// Every name an uploader could choose, in one list: each is checked as the
// single-file run of that name checks it, report, log line and results
// line alike, in the list's order. A missing name says so without the usage
// screen and the run goes on; an empty name is passed over; a directory and
// a FIFO are files that cannot be opened, and the FIFO holds nothing up.
TEST_F(FileList, EachNameIsCheckedAsItsSingleFileRunChecksIt) {
  TempDir dir;
  ::mkdir(dir.file("up").c_str(), 0755);
  ::mkdir(dir.file("up/sub").c_str(), 0755);
  ASSERT_EQ(::mkfifo(dir.file("up/fifo.gif").c_str(), 0644), 0);
  const std::string long_name = "up/" + std::string(190, 'l') + ".gif";
  for (const char* name : {"up/evil*.gif", "up/x?.gif", "up/-q.gif", "up/.hidden.gif", "--help",
                           "up/new\nline.gif", "up/\xff\xfe.gif"})
    put(dir, name, broken_gif());
  put(dir, "up/x1.gif", gif(200));
  put(dir, "up/wide.gif", gif(300));
  put(dir, long_name, gif(300));
  const std::vector<std::string> names = {
      "up/evil*.gif",     "up/x?.gif",           "up/-q.gif",  "up/.hidden.gif", "--help",
      "up/new\nline.gif", "up/\xff\xfe.gif",     "",           "missing.gif",    "up/sub",
      "up/fifo.gif",      dir.file("up/x1.gif"), "up/wide.gif"};
  write_file(dir.file("list"), nul_ended(names));
  const std::vector<std::string> options = {"/w250", "/lrun.log", "--results=run.jsonl"};
  const RunResult run = pictoll(dir, concat({{"--files0-from=list"}, options}));
  EXPECT_EQ(run.status, 0) << run;

  std::string report = banner_bytes, log = log_header_bytes, results;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    SCOPED_TRACE(escaped(name));
    ::unlink(dir.file("one.log").c_str());
    ::unlink(dir.file("one.jsonl").c_str());
    const RunResult one = pictoll(dir, {name, "/w250", "/lone.log", "--results=one.jsonl"});
    std::string shown = without(one.out, banner_bytes);
    // The usage screen is for a command line that named nothing.
    if (one.status == 254) shown = shown.substr(0, shown.find("!\r\n") + 3);
    report += shown;
    log += without(read_file(dir.file("one.log")), log_header_bytes);
    results += read_file(dir.file("one.jsonl"));
  }
  // A name over 179 characters is one a batch cannot open, where a single
  // run refuses it before anything is opened.
  const std::string long_shown = "UP/" + long_name.substr(3);
  report += "\r\nERROR! Could not open " + long_shown + "!\r\n";
  log += log_failure_bytes(long_shown, "COULD NOT OPEN");
  results += "{\"path\":\"" + long_name + "\",\"status\":255,\"failure\":\"COULD NOT OPEN\"}\n";
  const RunResult long_run =
      pictoll(dir, concat({{"--files0-from=-"}, options}), nul_ended({long_name}));
  EXPECT_EQ(long_run.status, 0) << long_run;

  EXPECT_EQ(escaped(run.out + without(long_run.out, banner_bytes)), escaped(report));
  EXPECT_EQ(escaped(read_file(dir.file("run.log"))), escaped(log));
  EXPECT_EQ(read_file(dir.file("run.jsonl")), results);
}

// The list's own forms: from a file or standard input, the last name with
// or without its NUL, nothing but NULs; and a list that cannot be read,
// which ends the run with 255, its message, its log line and its results
// line. The options come after it, as after a pattern.
TEST_F(FileList, ListFormsAndListsThatCannotBeRead) {
  TempDir dir;
  put(dir, "a.gif", gif(10));
  put(dir, "b.gif", gif(20));
  write_file(dir.file("list"), std::string("a.gif\0b.gif", 11));
  ::mkdir(dir.file("dir").c_str(), 0755);
  const std::string a = R"({"path":"a.gif","status":1,"flags":["W"],)";
  const std::string b = R"({"path":"b.gif","status":0,"flags":[],)";
  struct Case {
    const char* what;
    std::string list;
    std::string stdin_data;
    int status;
    std::vector<std::string> lines;  // the start of each results line
  } cases[] = {
      {"a file, the last name without its NUL", "list", "", 0, {a, b}},
      {"standard input, every name ended", "-", std::string("b.gif\0a.gif\0", 12), 0, {b, a}},
      {"empty names around and between", "-", std::string("\0\0a.gif\0\0", 9), 0, {a}},
      {"an empty list", "-", "", 0, {}},
      {"no such list",
       "no-such-list",
       "",
       255,
       {R"({"list":"no-such-list","status":255,"failure":"CAN'T READ FILE LIST"})"}},
      {"a directory",
       "dir",
       "",
       255,
       {R"({"list":"dir","status":255,"failure":"CAN'T READ FILE LIST"})"}},
      {"an empty path",
       "",
       "",
       255,
       {R"({"list":"","status":255,"failure":"CAN'T READ FILE LIST"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(dir.file("r.jsonl").c_str());
    ::unlink(dir.file("r.log").c_str());
    const RunResult r =
        pictoll(dir, {"--files0-from=" + c.list, "/q", "/w15", "/lr.log", "--results=r.jsonl"},
                c.stdin_data);
    EXPECT_EQ(r.status, c.status) << r;
    const std::string lines = read_file(dir.file("r.jsonl"));
    EXPECT_EQ(count_of(lines, "\n"), c.lines.size()) << lines;
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      EXPECT_EQ(lines.compare(at, line.size(), line), 0) << lines;
      at = lines.find('\n', at) + 1;
    }
    if (c.status == 255) {
      // Shown in quiet mode too, as a directory that cannot be read is.
      EXPECT_EQ(r.out, "\r\nERROR! Can't read file list " + c.list + "!\r\n") << r;
      EXPECT_EQ(read_file(dir.file("r.log")),
                log_header_bytes + log_failure_bytes(c.list, "CAN'T READ FILE LIST"));
    }
  }
  // A file of that very name is that file, as any name that exists is.
  put(dir, "--files0-from=list", gif(10));
  const RunResult exact = pictoll(dir, {"--files0-from=list", "/q", "/w15"});
  EXPECT_EQ(exact.status, 1) << exact;
}

// The list is read as the run goes: each name is checked before the next is
// even written, as `find | pictoll --files0-from=-` needs. Here the list is
// a FIFO that the test writes a name at a time, each once the results line
// of the one before is there; a program that read the list to its end
// first would wait for ever, and so would one that kept the lines it
// gathers for a pipe while it waits for the list.
TEST_F(FileList, SlowlyWrittenListIsCheckedAsItComes) {
  TempDir dir;
  const std::vector<std::string> names = {"a.gif", "b.gif", "c.gif"};
  for (const std::string& n : names) put(dir, n, gif(10));
  struct Case {
    const char* list;
    const char* results;
  } cases[] = {{"fifo", "--results=r.jsonl < fifo"},
               {"-", "--results=r.jsonl < fifo"},
               {"-", "--results=- < fifo | cat > r.jsonl"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + c.results);
    ::unlink(dir.file("r.jsonl").c_str());
    ::unlink(dir.file("fifo").c_str());
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
    bool in_turn = true;
    std::thread writer([&] {
      std::FILE* f = std::fopen(dir.file("fifo").c_str(), "w");
      if (f == nullptr) return;
      for (std::size_t i = 0; i < names.size(); ++i) {
        // The last one without its NUL: the end of the list ends it.
        std::fwrite(names[i].data(), 1, names[i].size() + (i + 1 < names.size()), f);
        std::fflush(f);
        if (i + 1 < names.size()) in_turn = in_turn && wait_for_lines(dir.file("r.jsonl"), i + 1);
      }
      std::fclose(f);
    });
    RunOptions o;
    o.terminal = false;
    o.program = "/bin/sh";
    // Standard input from the FIFO, as a shell's redirection gives it.
    o.args = {"-c", std::string("\"$0\" \"--files0-from=$1\" /q ") + c.results, program_path(),
              c.list};
    o.cwd = dir.path();
    o.timeout_ms = 40000;
    const RunResult r = run_program(o);
    writer.join();
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(in_turn) << "a name was not checked before the next one was written";
    EXPECT_EQ(count_of(read_file(dir.file("r.jsonl")), "\n"), names.size());
  }
}

// With the list on standard input, the interrupt question takes no key from
// it: without a terminal its answer is yes, and the run ends with 255 right
// away, even though the list goes on with an "n".
TEST_F(FileList, QuestionTakesNoKeyFromTheList) {
  TempDir dir;
  put(dir, "a.gif", gif(10));
  put(dir, "nb.gif", gif(10));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  const std::string program = canonical(program_path());
  if (!program_launcher().empty())
    GTEST_SKIP() << "the signal must reach the program's own process";
  // The rest of the list may find its reader gone.
  ::signal(SIGPIPE, SIG_IGN);
  bool interrupted = false;
  std::thread writer([&] {
    std::FILE* f = std::fopen(dir.file("fifo").c_str(), "w");
    if (f == nullptr) return;
    std::fwrite("a.gif\0", 1, 6, f);
    std::fflush(f);
    if (wait_for_lines(dir.file("r.jsonl"), 1)) {
      const pid_t pid = find_process(program, canonical(dir.path()));
      interrupted = pid > 0 && ::kill(pid, SIGINT) == 0;
      // Long enough for the question to be asked of whatever it reads.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::fwrite("nb.gif\0", 1, 7, f);
    std::fclose(f);
  });
  RunOptions o;
  o.terminal = false;
  o.program = "/bin/sh";
  o.args = {"-c", "exec \"$0\" --files0-from=- /q --results=r.jsonl < fifo", program_path()};
  o.cwd = dir.path();
  const RunResult r = run_program(o);
  writer.join();
  ASSERT_TRUE(interrupted) << r;
  EXPECT_EQ(r.status, 255) << r;
  EXPECT_NE(r.out.find("Really Quit (y/n)? "), std::string::npos) << r;
  EXPECT_EQ(count_of(read_file(dir.file("r.jsonl")), "\n"), 1u);
}

// A list whose read fails is no end of it: the names read before the
// failure are checked, a name it cut short is not, and the run ends with
// "Can't read file list" and 255.
TEST_F(FileList, ReadFailureEndsTheRun) {
  const std::string reason = strace_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  put(dir, "a.gif", gif(10));
  put(dir, "b.gif", gif(10));
  const std::string list = dir.file("list");
  write_file(list, std::string("a.gif\0b.gif", 11));
  struct Case {
    const char* inject;
    std::size_t checked;
  } cases[] = {{"read:error=EIO:when=1", 0}, {"read:error=EIO:when=2", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inject);
    ::unlink(dir.file("r.jsonl").c_str());
    RunOptions o;
    o.program = strace_path();
    o.args = {"-f",           "-qq",
              "-o",           dir.file("strace.out"),
              "-P",           list,
              "-e",           "trace=read",
              "-e",           std::string("inject=") + c.inject,
              program_path(), "--files0-from=" + list,
              "/q",           "--results=r.jsonl"};
    o.cwd = dir.path();
    o.terminal = false;
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};  // strace holds ptrace
    const RunResult r = run_program(o);
    EXPECT_EQ(r.status, 255) << r << read_file(dir.file("strace.out"));
    EXPECT_EQ(r.out, "\r\nERROR! Can't read file list " + list + "!\r\n") << r;
    const std::string lines = read_file(dir.file("r.jsonl"));
    EXPECT_EQ(count_of(lines, "\n"), c.checked + 1) << lines;
    EXPECT_EQ(count_of(lines, "\"path\":\"a.gif\""), c.checked) << lines;
    EXPECT_EQ(count_of(lines, "b.gif"), 0u) << lines;
  }
}

// Results into a stream: "-" with the report on standard error, in quiet
// mode too (where only what quiet mode keeps is there); a FIFO, written as
// it is; a pipe whose reader goes away, which ends the run with 253 once a
// line cannot be written, the log whole up to there.
TEST_F(FileList, ResultsIntoStreams) {
  TempDir dir;
  const std::vector<std::string> names = numbered_gifs(dir, 700);
  const std::string list = nul_ended(names);
  const RunResult expected =
      pictoll(dir, {"--files0-from=-", "/w5", "--results=expected.jsonl"}, list);
  ASSERT_EQ(expected.status, 0) << expected;
  const std::string lines = read_file(dir.file("expected.jsonl"));
  ASSERT_GT(lines.size(), 128u * 1024) << "more than a pipe holds";

  const RunResult dash = pictoll(dir, {"--files0-from=-", "/w5", "--results=-"}, list);
  EXPECT_EQ(dash.status, 0);
  EXPECT_EQ(dash.out, lines);
  EXPECT_EQ(dash.err, expected.out);

  const RunResult quiet = pictoll(dir, {"--files0-from=-", "/q", "/w5", "--results=-"},
                                  list + nul_ended({"missing.gif"}));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out,
            lines + R"({"path":"missing.gif","status":254,"failure":"NOT FOUND"})" + "\n");
  EXPECT_EQ(quiet.err, "\r\nERROR! MISSING.GIF not found!\r\n");

  ASSERT_EQ(::mkfifo(dir.file("r.fifo").c_str(), 0644), 0);
  std::string read_back;
  std::thread reader([&] { read_back = read_file(dir.file("r.fifo")); });
  const RunResult fifo = pictoll(dir, {"--files0-from=-", "/q", "/w5", "--results=r.fifo"}, list);
  reader.join();
  EXPECT_EQ(fifo.status, 0) << fifo;
  EXPECT_EQ(read_back, lines);

  RunOptions o;
  o.terminal = false;
  o.program = "/bin/bash";
  o.args = {"-c",
            "\"$0\" --files0-from=- /q /w5 /lrun.log --results=- < list | head -c 100 > /dev/null; "
            "echo \"${PIPESTATUS[0]}\"",
            program_path()};
  o.cwd = dir.path();
  write_file(dir.file("list"), list);
  const RunResult closed = run_program(o);
  EXPECT_EQ(closed.out, "253\n") << closed;
  EXPECT_EQ(closed.err, "\r\nERROR! Can't write results file -!\r\n") << closed;
  const std::string log = read_file(dir.file("run.log"));
  EXPECT_TRUE(log.starts_with(log_header_bytes));
  EXPECT_TRUE(log.ends_with("\r\n"));
  const std::size_t records = count_of(log, "\r\n") - 2;
  EXPECT_GT(records, 0u);
  EXPECT_LT(records, names.size());
  // Each record is a file's, in the list's order.
  EXPECT_NE(log.find(names[records - 1]), std::string::npos);
  EXPECT_EQ(log.find(names[records]), std::string::npos);

  // The run's own failure line into a pipe that has no reader any more: the
  // failed write is told as for a file's line, 253, without the usage screen
  // that the pattern's failure would show.
  o.args = {"-c",
            "(sleep 0.3; exec \"$0\" 'none*.gif' /q --results=-) | { exec 0<&-; sleep 1; }; "
            "echo \"${PIPESTATUS[0]}\"",
            program_path()};
  const RunResult nothing = run_program(o);
  EXPECT_EQ(nothing.out, "253\n") << nothing;
  EXPECT_EQ(nothing.err,
            "\r\nERROR! NONE*.GIF not found!\r\n\r\nERROR! Can't write results file -!\r\n")
      << nothing;
}

// A name longer than any path (4,096 bytes) is no file's: not found, shown
// by its first 4,096 bytes, and the list goes on after its NUL. The rest of
// it is never held: a list with no NUL at all (`find -print`) runs in the
// memory of a short one, where a limit far below its size leaves room.
TEST_F(FileList, NamesLongerThanAnyPathAreNotFoundAndNotHeld) {
  TempDir dir;
  put(dir, "a.gif", gif(10));
  const std::string longest(4096, 'y'), over(5000, 'x'), last(70000, 'z');
  const std::string list =
      std::string("a.gif") + '\0' + over + '\0' + longest + '\0' + "a.gif" + '\0' + last;
  const RunResult r = pictoll(dir, {"--files0-from=-", "/q", "--results=-"}, list);
  EXPECT_EQ(r.status, 0) << r;
  const std::string sound = R"({"path":"a.gif","status":0)";
  auto missing = [](const std::string& name) {
    return "{\"path\":\"" + name + "\",\"status\":254,\"failure\":\"NOT FOUND\"}\n";
  };
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 5u) << r;
  EXPECT_TRUE(lines[0].starts_with(sound)) << lines[0];
  EXPECT_EQ(lines[1] + "\n", missing(over.substr(0, 4096)));
  EXPECT_EQ(lines[2] + "\n", missing(longest));
  EXPECT_TRUE(lines[3].starts_with(sound)) << lines[3];
  EXPECT_EQ(lines[4] + "\n", missing(last.substr(0, 4096)));
  EXPECT_EQ(r.err, "\r\nERROR! " + std::string(4096, 'X') + " not found!\r\n\r\nERROR! " +
                       std::string(4096, 'Y') + " not found!\r\n\r\nERROR! " +
                       std::string(4096, 'Z') + " not found!\r\n");

  if (program_path().ends_with("-san") || !program_launcher().empty())
    return;  // no address limit there
  write_file(dir.file("list"), std::string(64u << 20, 'n'));
  RunOptions o;
  o.terminal = false;
  o.limits = {{RLIMIT_AS, 6ull << 20}};
  const ProgramRun big = run_in(dir, {"--files0-from=list", "/q"}, o);
  EXPECT_EQ(big.result.status, 0) << big.result;
  EXPECT_EQ(big.result.out, "\r\nERROR! " + std::string(4096, 'N') + " not found!\r\n");
}

// A list run ends as every run does: the lines still gathered for the pipe
// at its end are written, and a reader that has gone by then is told, 253,
// with the log whole. The first line goes at once and the reader leaves
// after it; each later open is slowed under strace, so that the rest wait
// in the gathered write until the run's end.
TEST_F(FileList, ResultsPipeThatFailsAtTheRunsEndIsTold) {
  const std::string reason = strace_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  const std::vector<std::string> names = numbered_gifs(dir, 3);
  write_file(dir.file("list"), nul_ended(names));
  RunOptions o;
  o.terminal = false;
  o.program = "/bin/bash";
  o.args = {"-c",
            "\"$1\" -f -qq -o /dev/null -e trace=openat -e inject=openat:delay_exit=40000 \"$0\" "
            "--files0-from=list /q /lrun.log --results=- | head -n 1 > first.jsonl; "
            "echo \"${PIPESTATUS[0]}\"",
            program_path(), strace_path()};
  o.cwd = dir.path();
  o.env = {"ASAN_OPTIONS=detect_leaks=0"};  // strace holds ptrace
  const RunResult r = run_program(o);
  EXPECT_EQ(r.out, "253\n") << r;
  EXPECT_EQ(r.err, "\r\nERROR! Can't write results file -!\r\n") << r;
  EXPECT_EQ(count_of(read_file(dir.file("first.jsonl")), names[0]), 1u);
  const std::string log = read_file(dir.file("run.log"));
  for (const std::string& name : names) EXPECT_EQ(count_of(log, name), 1u) << name << "\n" << log;
}

// A signal that ends the run still lets a pipe's reader have the lines of
// every file checked: those gathered for the pipe are written on the way
// out. Each open is slowed under strace, so that lines are gathered when the
// signal comes; the run is ended after the third file's log record.
TEST_F(FileList, SignalThatEndsTheRunWritesTheGatheredLines) {
  const std::string reason = strace_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  if (!program_launcher().empty())
    GTEST_SKIP() << "the signal must reach the program's own process";
  TempDir dir;
  const std::vector<std::string> names = numbered_gifs(dir, 200);
  write_file(dir.file("list"), nul_ended(names));
  const std::string program = canonical(program_path());
  bool killed = false;
  std::thread killer = kill_after_records(dir, program, 3, SIGTERM, killed);
  RunOptions o;
  o.terminal = false;
  o.program = "/bin/bash";
  o.args = {
      "-c",
      "\"$1\" -f -qq -o /dev/null -e trace=openat -e inject=openat:delay_exit=20000 \"$0\" "
      "--files0-from=list /q /lrun.log --results=- | cat > r.jsonl; echo \"${PIPESTATUS[0]}\"",
      program_path(), strace_path()};
  o.cwd = dir.path();
  o.env = {"ASAN_OPTIONS=detect_leaks=0"};  // strace holds ptrace
  o.timeout_ms = 60000;
  const RunResult r = run_program(o);
  killer.join();
  ASSERT_TRUE(killed) << r;
  EXPECT_EQ(r.out, "143\n") << r;
  const std::string log = read_file(dir.file("run.log"));
  const std::string lines = read_file(dir.file("r.jsonl"));
  const std::size_t records = count_of(log, ".gif");
  ASSERT_GE(records, 3u) << log;
  ASSERT_LT(records, names.size()) << "the run ended before the signal came";
  // The file whose record was the last may have had no time for its line.
  for (std::size_t i = 0; i + 1 < records; ++i)
    EXPECT_NE(lines.find("\"path\":\"" + names[i] + "\""), std::string::npos) << names[i] << "\n"
                                                                              << lines;
  EXPECT_TRUE(lines.empty() || lines.ends_with("}\n")) << lines;
}

// However slowly the pipe's reader reads, a signal that ends the run loses
// the line of at most the file being checked: the handler writes what the
// program's own thread had not yet written of its gathered lines.
TEST_F(FileList, SignalWithASlowReaderLosesAtMostOneLine) {
  if (!program_launcher().empty())
    GTEST_SKIP() << "the signal must reach the program's own process";
  TempDir dir;
  const std::vector<std::string> names = numbered_gifs(dir, 3000);
  write_file(dir.file("list"), nul_ended(names));
  const std::string program = canonical(program_path());
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    ::unlink(dir.file("run.log").c_str());
    bool killed = false;
    std::thread killer = kill_after_records(dir, program, 100, sig, killed);
    RunOptions o;
    o.terminal = false;
    o.program = "/bin/bash";
    // 200 bytes every 10 ms: the program waits inside its gathered writes.
    o.args = {
        "-c",
        "\"$0\" --files0-from=list /q /lrun.log --results=- | perl -e "
        "'$| = 1; while (sysread(STDIN, $b, 200)) { print $b; select(undef, undef, undef, 0.01) }'"
        " > r.jsonl; echo \"${PIPESTATUS[0]}\"",
        program_path()};
    o.cwd = dir.path();
    o.timeout_ms = 60000;
    const RunResult r = run_program(o);
    killer.join();
    ASSERT_TRUE(killed) << r;
    EXPECT_EQ(r.out, std::to_string(128 + sig) + "\n") << r;
    const std::string log = read_file(dir.file("run.log"));
    const std::string lines = read_file(dir.file("r.jsonl"));
    const std::size_t records = count_of(log, ".gif");
    ASSERT_LT(records, names.size()) << "the run ended before the signal came";
    std::size_t lost = 0;
    for (std::size_t i = 0; i < records; ++i)
      lost += lines.find("\"path\":\"" + names[i] + "\"") == std::string::npos;
    EXPECT_LE(lost, 1u) << records << " records";
    EXPECT_TRUE(lines.ends_with("}\n"))
        << lines.substr(lines.size() - std::min<std::size_t>(lines.size(), 200));
  }
}

}  // namespace
