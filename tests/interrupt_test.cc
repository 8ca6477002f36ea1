// The interrupt key: the question, each answer, a second press while it is
// asked, and a run without a terminal to ask on.
//
// Every run is a batch of one job (a worker would read b.gif ahead of its
// turn) over a.gif, b.gif and c.gif, where b.gif is a small
// GIF followed by a 32 MiB hole. A watcher thread sends SIGINT (what the key
// raises) once the program has read 1 MiB into b.gif, so the question always
// comes at the same place: right after b.gif's Interlaced row, at the
// reader's next buffer. Pressing the key on the terminal instead leaves the
// place to the scheduler; the one test that does so checks only the end.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "pictoll_test_util.h"

namespace {

using namespace pictoll_test;

constexpr std::uint64_t hole_file_size = 32ull << 20;
constexpr long long signal_after = 1ll << 20;  // bytes of b.gif read
const std::string prompt = "Really Quit (y/n)? ";

// How far process `pid` has read `file`, or -1 when it has it not open.
long long read_offset(pid_t pid, const std::string& file) {
  const std::string p = "/proc/" + std::to_string(pid);
  for (const std::string& fd : entries(p + "/fd")) {
    if (link_target(p + "/fd/" + fd) != file) continue;
    std::ifstream info(p + "/fdinfo/" + fd);
    std::string key;
    long long value = 0;
    while (info >> key >> value)
      if (key == "pos:") return value;
  }
  return -1;
}

// Sends SIGINT (or `sig`) to the program once it has read `offset` bytes
// of `file`.
class InterruptWhenRead {
 public:
  InterruptWhenRead(const std::string& program, const TempDir& dir, const std::string& file,
                    long long offset, int sig = SIGINT)
      : sig_(sig),
        thread_(&InterruptWhenRead::watch, this, canonical(program), canonical(dir.path()),
                canonical(dir.file(file)), offset) {}
  ~InterruptWhenRead() { join(); }
  // Waits for the watcher; true when it sent the signal.
  bool join() {
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

 private:
  void watch(std::string exe, std::string cwd, std::string path, long long offset) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t pid = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pid == 0) pid = find_process(exe, cwd);
      if (pid != 0 && link_target("/proc/" + std::to_string(pid) + "/exe") != exe)
        return;  // it has ended without reading that far
      if (pid != 0 && read_offset(pid, path) >= offset) {
        sent_ = ::kill(pid, sig_) == 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  const int sig_;
  std::atomic<bool> sent_{false};
  std::thread thread_;
};

// The image the program's process runs: the program itself, or its
// launcher (the Windows build runs inside Wine's process).
std::string process_image() {
  return program_launcher().empty() ? program_path() : program_launcher();
}

// The watcher reads what a process has open from /proc.
bool has_proc_fdinfo() { return ::access("/proc/self/fdinfo", R_OK) == 0; }
const char* const no_proc = "no /proc/PID/fdinfo here to see how far the program has read";

void make_batch(const TempDir& dir) {
  const std::string gif = gifgen::minimal_gif();
  write_file(dir.file("a.gif"), gif);
  write_sparse(dir.file("b.gif"), gif, hole_file_size);
  write_file(dir.file("c.gif"), gif);
  for (const char* name : {"a.gif", "b.gif", "c.gif"}) set_mtime(dir.file(name), 2001, 2, 3);
}

Report report_of(const std::string& name) {
  Report r;
  r.name = name;
  r.file_size = name == "b.gif" ? hole_file_size : gifgen::minimal_gif().size();
  r.image_size = gifgen::minimal_gif().size();  // b.gif's hole is excess
  r.date = "02-03-101";
  r.interlaced = {false};
  return r;
}

// b.gif's rows up to the question: all but "image size".
std::vector<std::string> rows_before_question() {
  std::vector<std::string> rows = report_rows(report_of("b.gif"));
  rows.pop_back();
  return rows;
}

// The screen up to the line before the question.
std::vector<std::string> lines_before_question() {
  return concat({banner_lines(), report_rows(report_of("a.gif")), {""}, rows_before_question()});
}

// What follows a "no": b.gif's last row after the line the answer ended,
// then, after the line that closed b.gif's block, c.gif's report.
std::vector<std::string> rows_after_no() {
  return concat(
      {{"", report_rows(report_of("b.gif")).back(), ""}, report_rows(report_of("c.gif"))});
}

// Each answer once the question shows, after a pause that lets the
// question's terminal mode be set first. The question is waited for without
// its closing blank, which the Windows build's console may draw as a cursor
// move.
std::vector<Step> answers(const std::vector<std::string>& keys) {
  const std::string question = prompt.substr(0, prompt.size() - 1);
  std::vector<Step> steps;
  bool asked = false;  // the question shows and has had no answer yet
  for (const std::string& k : keys) {
    steps.push_back({asked ? "" : question, k, 30});
    // A second press leaves the question standing; any other key answers it.
    asked = k == "\x03";
  }
  return steps;
}

TEST(Interrupt, AnswersOnTheTerminal) {
  if (!has_proc_fdinfo()) GTEST_SKIP() << no_proc;
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    int status;
    std::vector<std::string> after;  // the lines from the question on
  };
  const std::vector<Case> cases = {
      {"y ends the run", {"y"}, 255, {prompt + "y"}},
      {"Y ends the run", {"Y"}, 255, {prompt + "Y"}},
      {"n goes on", {"n"}, 0, concat({{prompt + "n"}, rows_after_no()})},
      {"N goes on", {"N"}, 0, concat({{prompt + "N"}, rows_after_no()})},
      {"another key asks again on the next line", {"x", "y"}, 255, {prompt + "x", prompt + "y"}},
      // The question turns echo off, so the key leaves no ^C; a press that
      // counted would ask again after the answer.
      {"a second press while asking does nothing",
       {"\x03", "n"},
       0,
       concat({{prompt + "n"}, rows_after_no()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_batch(dir);
    RunOptions o;
    o.steps = answers(c.keys);
    InterruptWhenRead interrupt(process_image(), dir, "b.gif", signal_after);
    const ProgramRun run = run_in(dir, {"*.gif", "--jobs=1"}, o);
    ASSERT_TRUE(interrupt.join()) << run.result;
    EXPECT_EQ(run.result.status, c.status) << run.result;
    EXPECT_EQ(run.result.steps_done, int(o.steps.size())) << run.result;
    const std::vector<std::string> lines = concat({lines_before_question(), c.after});
    ASSERT_EQ(run.screen.lines(), lines) << run.result;
    const auto questions = std::count_if(c.keys.begin(), c.keys.end(),
                                         [](const std::string& k) { return k != "\x03"; });
    EXPECT_EQ(count_of(run.result.terminal, prompt), std::size_t(questions));

    // The question and the echoed key in yellow.
    for (int i = int(lines_before_question().size()); i < int(lines.size()); ++i) {
      if (lines[i].starts_with(prompt)) {
        EXPECT_EQ(run.screen.attr_line(i, legend()), attrs(prompt.size() + 1, 'y')) << lines[i];
      }
    }
    if (c.status == 255) {
      EXPECT_EQ(run.screen.cursor_line(), int(lines.size()));
      EXPECT_EQ(run.screen.cursor_col(), 0);
    }
    // Ending or going on, the terminal is left in its own colours.
    EXPECT_TRUE(ends_in_default_colours(run.result.terminal)) << run.result;
    if (!testing_windows_build()) {  // see ends_in_default_colours
      EXPECT_EQ(run.screen.attr(), 7);
    }
    EXPECT_TRUE(run.screen.unknown_sequences().empty()) << run.result;
  }
}

TEST(Interrupt, MonoModeAsksInTheStartUpColours) {
  if (!has_proc_fdinfo()) GTEST_SKIP() << no_proc;
  TempDir dir;
  make_batch(dir);
  RunOptions o;
  o.steps = answers({"y"});
  InterruptWhenRead interrupt(process_image(), dir, "b.gif", signal_after);
  const ProgramRun run = run_in(dir, {"*.gif", "--jobs=1", "/m"}, o);
  ASSERT_TRUE(interrupt.join()) << run.result;
  EXPECT_EQ(run.result.status, 255) << run.result;
  ASSERT_EQ(run.screen.lines(), concat({lines_before_question(), {prompt + "y"}})) << run.result;
  EXPECT_EQ(sgr_sequences(run.result.terminal), std::vector<std::string>{}) << run.result;
}

// The key itself, pressed on the terminal while the run reads b.gif's hole:
// it raises the question (wherever the scheduler lets it land) and y ends
// the run with the terminal's colours back.
TEST(Interrupt, KeyPressOnTheTerminal) {
  TempDir dir;
  make_batch(dir);
  RunOptions o;
  o.steps = {{"image size", "\x03", 10}, {prompt, "y", 30}};
  const ProgramRun run = run_in(dir, {"*.gif", "--jobs=1"}, o);
  EXPECT_EQ(run.result.status, 255) << run.result;
  EXPECT_EQ(run.result.steps_done, 2) << run.result;
  const auto lines = run.screen.lines();
  ASSERT_FALSE(lines.empty());
  // The terminal's own ^C echo comes as the scheduler has it, rarely after
  // the question.
  std::string last = lines.back();
  if (const auto at = last.find("^C"); at != std::string::npos) last.erase(at, 2);
  EXPECT_EQ(last, prompt + "y") << run.result;
  EXPECT_EQ(run.screen.attr_line(int(lines.size()) - 1, legend()).substr(0, prompt.size()),
            std::string(prompt.size(), 'y'));
  EXPECT_EQ(count_of(run.result.terminal, prompt), 1u);
  EXPECT_EQ(count_of(run.screen.text(), "filename.........c.gif"), 0u);
  EXPECT_TRUE(ends_in_default_colours(run.result.terminal)) << run.result;
}

// With no terminal the answer is one byte of standard input, and the end of
// input counts as yes.
TEST(Interrupt, AnswersFromStandardInputWithoutATerminal) {
  if (!has_proc_fdinfo()) GTEST_SKIP() << no_proc;
  auto bytes = [](const std::vector<std::string>& rows) {
    std::string s;
    for (const std::string& r : rows) s += "\r\n" + r;
    return s;
  };
  const std::string before = "PicToll v2.1\r\n\r\n" + bytes(report_rows(report_of("a.gif"))) +
                             "\r\n" + bytes(rows_before_question());
  const std::string after_no = bytes({report_rows(report_of("b.gif")).back()}) + "\r\n" +
                               bytes(report_rows(report_of("c.gif"))) + "\r\n";
  struct Case {
    const char* name;
    std::string keys;
    int status;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"end of input counts as yes", "", 255, "\r\n" + prompt + "\r\n"},
      {"y", "y", 255, "\r\n" + prompt + "y\r\n"},
      {"n goes on", "n", 0, "\r\n" + prompt + "n\r\n" + after_no},
      {"another byte asks again, then the end", "x", 255,
       "\r\n" + prompt + "x\r\n" + prompt + "\r\n"},
      {"another byte, then N", "xN", 0, "\r\n" + prompt + "x\r\n" + prompt + "N\r\n" + after_no},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_batch(dir);
    RunOptions o;
    o.terminal = false;
    o.stdin_data = c.keys;
    InterruptWhenRead interrupt(process_image(), dir, "b.gif", signal_after);
    const ProgramRun run = run_in(dir, {"*.gif", "--jobs=1"}, o);
    ASSERT_TRUE(interrupt.join()) << run.result;
    EXPECT_EQ(run.result.status, c.status) << run.result;
    EXPECT_EQ(run.result.out, before + c.after) << run.result;
    EXPECT_EQ(run.result.err, "");
  }
}

// Quiet mode silences the report, not the question.
TEST(Interrupt, QuietModeStillAsks) {
  if (!has_proc_fdinfo()) GTEST_SKIP() << no_proc;
  TempDir dir;
  make_batch(dir);
  RunOptions o;
  o.terminal = false;
  o.stdin_data = "y";
  InterruptWhenRead interrupt(process_image(), dir, "b.gif", signal_after);
  const ProgramRun run = run_in(dir, {"*.gif", "--jobs=1", "/q"}, o);
  ASSERT_TRUE(interrupt.join()) << run.result;
  EXPECT_EQ(run.result.status, 255) << run.result;
  EXPECT_EQ(run.result.out, "\r\n" + prompt + "y\r\n") << run.result;
}

// The report of the whole batch as plain text, uninterrupted.
std::string whole_plain_report() {
  std::string whole = "PicToll v2.1\r\n\r\n";
  for (const char* name : {"a.gif", "b.gif", "c.gif"}) {
    for (const std::string& r : report_rows(report_of(name))) whole += "\r\n" + r;
    whole += "\r\n";
  }
  return whole;
}

// With the report redirected, the question and its key go to the terminal,
// in colour, and the terminal gets its own colours back after them; the
// report holds no byte of the question: after n the uninterrupted report,
// after y the report as far as it had got.
TEST(Interrupt, RedirectedReportAsksOnTheTerminal) {
  if (testing_windows_build()) GTEST_SKIP() << "the Windows console keeps the report";
  if (!has_proc_fdinfo()) GTEST_SKIP() << no_proc;
  std::string so_far = "PicToll v2.1\r\n\r\n";
  for (const std::string& r : report_rows(report_of("a.gif"))) so_far += "\r\n" + r;
  so_far += "\r\n";
  for (const std::string& r : rows_before_question()) so_far += "\r\n" + r;
  for (const std::string key : {"n", "y"}) {
    SCOPED_TRACE(key);
    TempDir dir;
    make_batch(dir);
    RunOptions o;
    o.capture_stdout = true;
    Step answer;
    answer.wait_for = prompt.substr(0, prompt.size() - 1);
    answer.until_key_mode = true;
    answer.send = key;
    o.steps = {answer};
    InterruptWhenRead interrupt(process_image(), dir, "b.gif", signal_after);
    const ProgramRun run = run_in(dir, {"*.gif", "--jobs=1"}, o);
    ASSERT_TRUE(interrupt.join()) << run.result;
    EXPECT_EQ(run.result.status, key == "n" ? 0 : 255) << run.result;
    // (The terminal writes each LF as CR LF.)
    EXPECT_EQ(escaped(run.result.terminal),
              escaped("\x1b[0;93;40m\r\r\n" + prompt + key + "\r\r\n\x1b[0m"));
    EXPECT_EQ(run.result.out, key == "n" ? whole_plain_report() : so_far) << run.result;
    EXPECT_EQ(run.result.final_mode, (TerminalMode{true, true})) << run.result;
  }
}

// ------------------------------------------------------------- signals

const char* const posix_signals = "signals and job control are POSIX's";

// The question once its key is awaited: the terminal reads one key at a time.
Step when_asked() {
  Step s;
  s.wait_for = prompt.substr(0, prompt.size() - 1);
  s.until_key_mode = true;
  return s;
}

// A signal that ends the run while it asks: the terminal gets back its mode
// and its colours, and the run ends by that very signal. So it does when the
// report is redirected and only the question is on the terminal.
TEST(Interrupt, EndingSignalsWhileAskingGiveTheTerminalBack) {
  if (testing_windows_build()) GTEST_SKIP() << posix_signals;
  if (!has_proc_fdinfo()) GTEST_SKIP() << no_proc;
  for (const int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    make_batch(dir);
    // The signal comes while the question shows.
    const auto run_ended_by_signal = [&](bool redirected) {
      RunOptions o;
      o.capture_stdout = redirected;
      Step ending = when_asked();
      ending.signal = sig;
      o.steps = {ending};
      InterruptWhenRead interrupt(process_image(), dir, "b.gif", signal_after);
      const ProgramRun run = run_in(dir, {"*.gif", "--jobs=1"}, o);
      EXPECT_TRUE(interrupt.join()) << run.result;
      return run;
    };
    {
      SCOPED_TRACE("report redirected");
      const ProgramRun run = run_ended_by_signal(true);
      EXPECT_EQ(run.result.signal, sig) << run.result;
      EXPECT_EQ(run.result.final_mode, (TerminalMode{true, true})) << run.result;
      EXPECT_EQ(escaped(run.result.terminal), escaped("\x1b[0;93;40m\r\r\n" + prompt + "\x1b[0m"));
      EXPECT_EQ(run.result.out.find('\x1b'), std::string::npos) << run.result;
    }
    const ProgramRun run = run_ended_by_signal(false);
    EXPECT_EQ(run.result.signal, sig) << run.result;
    EXPECT_EQ(run.result.steps_done, 1) << run.result;
    EXPECT_EQ(run.result.final_mode, (TerminalMode{true, true})) << run.result;
    EXPECT_TRUE(run.result.terminal.ends_with(prompt + "\x1b[0m")) << run.result;
    EXPECT_EQ(run.screen.lines(),
              concat({lines_before_question(), {prompt.substr(0, prompt.size() - 1)}}))
        << run.result;
  }
}

// Ctrl-Z while asking, under a shell that takes the terminal back and sets
// its own mode: the program stops with the terminal's mode and colours given
// back, and after `fg` the question takes one key again, with no Enter.
TEST(Interrupt, CtrlZWhileAskingGivesTheTerminalBackAndFgAsksForOneKeyAgain) {
  if (testing_windows_build()) GTEST_SKIP() << posix_signals;
  if (!has_proc_fdinfo()) GTEST_SKIP() << no_proc;
  TempDir dir;
  make_batch(dir);
  RunOptions o;
  o.job_control = true;
  Step ctrl_z = when_asked();
  ctrl_z.send = "\x1a";
  Step fg;
  fg.until_stopped = true;
  fg.reset_mode = true;
  fg.signal = SIGCONT;
  Step answer;
  answer.until_key_mode = true;
  answer.send = "n";
  o.steps = {ctrl_z, fg, answer};
  InterruptWhenRead interrupt(process_image(), dir, "b.gif", signal_after);
  const ProgramRun run = run_in(dir, {"*.gif", "--jobs=1"}, o);
  ASSERT_TRUE(interrupt.join()) << run.result;
  EXPECT_EQ(run.result.status, 0) << run.result;
  ASSERT_EQ(run.result.step_modes.size(), 3u) << run.result;
  EXPECT_EQ(run.result.step_modes[1], (TerminalMode{true, true})) << run.result;  // stopped
  // Default colours while stopped, the question's yellow again for its key.
  EXPECT_NE(run.result.terminal.find(prompt + "\x1b[0m\x1b[0;93;40mn"), std::string::npos)
      << run.result;
  const std::vector<std::string> lines =
      concat({lines_before_question(), {prompt + "n"}, rows_after_no()});
  ASSERT_EQ(run.screen.lines(), lines) << run.result;
  const int asked = int(lines_before_question().size());
  EXPECT_EQ(run.screen.attr_line(asked, legend()), attrs(prompt.size() + 1, 'y'));
  EXPECT_EQ(run.result.final_mode, (TerminalMode{true, true})) << run.result;
  EXPECT_TRUE(ends_in_default_colours(run.result.terminal)) << run.result;
}

// A signal ignored by whoever started the run (a shell's background job,
// nohup) stays ignored: no question for SIGINT, and the run goes through.
TEST(Interrupt, SignalsIgnoredAtStartStayIgnored) {
  if (testing_windows_build()) GTEST_SKIP() << posix_signals;
  if (!has_proc_fdinfo()) GTEST_SKIP() << no_proc;
  const std::string whole = whole_plain_report();
  for (const int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    make_batch(dir);
    RunOptions o;
    o.terminal = false;
    o.ignored_signals = {sig};
    InterruptWhenRead interrupt(process_image(), dir, "b.gif", signal_after, sig);
    const ProgramRun run = run_in(dir, {"*.gif", "--jobs=1"}, o);
    ASSERT_TRUE(interrupt.join()) << run.result;
    EXPECT_EQ(run.result.status, 0) << run.result;
    EXPECT_EQ(run.result.out, whole) << run.result;
  }
}

}  // namespace
