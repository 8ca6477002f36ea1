// The harness itself: if the screen model or the runner is wrong, every
// program test built on them asserts the wrong thing.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/fixture.h"
#include "harness/run.h"
#include "harness/screen.h"

namespace {

// Kept apart from the text that follows it because a hex escape takes in as many hex digits as it
// finds: "\x1b7" in one literal would not be ESC and then 7.
const std::string kEsc = "\x1b";

// ---------------------------------------------------------------- screen

struct TextCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
  // The line counts from the first one ever written, history included, so it can pass the 25 rows
  // of the screen; the column starts at 0.
  int cursor_line, cursor_col;
};

std::vector<std::string> numbered_lines(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

std::string joined_crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& line : lines) s += line + "\r\n";
  return s;
}

TEST(Screen, TextAndCursorMovement) {
  const std::string full(80, 'a');
  const std::vector<TextCase> cases = {
      {"printable advances", "ab", {"ab"}, 0, 2},
      {"CR returns to column 0 only", "abc\rX", {"Xbc"}, 0, 1},
      {"LF keeps the column", "ab\ncd", {"ab", "  cd"}, 1, 4},
      {"CR LF starts a line", "ab\r\ncd", {"ab", "cd"}, 1, 2},
      {"last column defers the wrap", full, {full}, 0, 79},
      {"next byte wraps", full + "b", {full, "b"}, 1, 1},
      {"full line then CR LF adds no blank line", full + "\r\nb", {full, "b"}, 1, 1},
      {"CR cancels a pending wrap", full + "\rX", {"X" + full.substr(1)}, 0, 1},
      {"trailing blank rows dropped", "a\r\n\r\n\r\n", {"a"}, 3, 0},
      {"lines right-trimmed", "a   b    \r\n", {"a   b"}, 1, 0},
      {"bytes of 0x80 and above are cells", "\xc3\xa9!", {"\xc3\xa9!"}, 0, 3},
      {"scrolled lines stay in history", joined_crlf(numbered_lines(30)), numbered_lines(30), 30,
       0},
      {"LF on the last row scrolls", joined_crlf(numbered_lines(24)) + "x\ny",
       [] {
         auto l = numbered_lines(24);
         l.push_back("x");
         l.push_back(" y");
         return l;
       }(),
       25, 2},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.feed(c.input);
    EXPECT_EQ(screen.lines(), c.lines);
    EXPECT_EQ(screen.cursor_line(), c.cursor_line);
    EXPECT_EQ(screen.cursor_col(), c.cursor_col);
    EXPECT_TRUE(screen.unknown_sequences().empty());
  }
}

TEST(Screen, TextJoinsLinesAndCellsKeepTheirAttribute) {
  Screen screen;
  screen.feed("ab\r\n" + kEsc + "[31mc");
  EXPECT_EQ(screen.text(), "ab\nc");
  EXPECT_EQ(screen.cell(1, 0).ch, 'c');
  // ANSI red is 1 and PC red is 4, on background 0. The "ab" written before the colour change
  // keeps 0x07, so an attribute belongs to the cell and not to the screen.
  EXPECT_EQ(screen.cell(1, 0).attr, 0x04);
  EXPECT_EQ(screen.cell(0, 0).attr, 0x07);
  // Outside the screen: blank in the default attribute.
  EXPECT_EQ(screen.cell(500, 3).ch, ' ');
  EXPECT_EQ(screen.cell(0, 80).attr, 0x07);
  EXPECT_EQ(screen.cell(-1, 0).ch, ' ');
}

TEST(Screen, ScrolledInRowsAreBlankInAttribute7) {
  Screen screen(2, 10);
  screen.feed(kEsc + "[44m" + "a\r\nb\r\nc");
  EXPECT_EQ(screen.lines(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(screen.cell(2, 1).attr, 0x07);  // scrolled in, not painted
  // Blue background, ANSI 4, is PC 1 in the high half, and the foreground stays 7. The cell beside
  // it has 0x07 although the same blue was in force when the row scrolled in.
  EXPECT_EQ(screen.cell(2, 0).attr, 0x17);
}

TEST(Screen, EachSgrColourMapsBackToItsPcColour) {
  // ANSI colour n is PC colour kPc[n]: bits 0 and 2 swapped.
  const int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int n = 0; n < 8; ++n) {
    SCOPED_TRACE("ANSI colour " + std::to_string(n));
    Screen screen;
    screen.feed(kEsc + "[3" + std::to_string(n) + "mf" + kEsc + "[0;9" + std::to_string(n) + "mb" +
                kEsc + "[0;4" + std::to_string(n) + "mg");
    EXPECT_EQ(screen.cell(0, 0).attr, kPc[n]);
    EXPECT_EQ(screen.cell(0, 1).attr, 8 + kPc[n]);
    EXPECT_EQ(screen.cell(0, 2).attr, (kPc[n] << 4) | 7);
    EXPECT_TRUE(screen.unknown_sequences().empty());
  }
}

TEST(Screen, SgrSequencesCombineAndReset) {
  struct Case {
    std::string setup, sgr;
    int after;
  };
  const std::vector<Case> cases = {
      {"", "[0;94;41m", 0x49},                                // reset, bright blue on red
      {"[94;41m", "[m", 0x07},                                // empty = 0
      {"[93;44m", "[0m", 0x07},   {"[94;41m", "[39m", 0x47},  // default foreground = 7
      {"[94;41m", "[49m", 0x09},                              // default background = 0
      {"", "[33;46m", 0x36},                                  // brown on cyan
      {"[94;41m", "[;97m", 0x0f},                             // empty parameter = 0, then white
      {"[31m", "[44m", 0x14},                                 // background alone keeps foreground
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup + " then " + c.sgr);
    Screen screen;
    if (!c.setup.empty()) screen.feed(kEsc + c.setup);
    screen.feed(kEsc + c.sgr);
    EXPECT_EQ(screen.attr(), c.after);
    EXPECT_TRUE(screen.unknown_sequences().empty());
  }
}

TEST(Screen, EraseToEndOfLinePaintsCurrentAttributeAndKeepsCursor) {
  for (const std::string erase : {"[K", "[0K"}) {
    SCOPED_TRACE(erase);
    Screen screen(25, 10);
    // The erase happens at column 2, after XY, so it clears c to h. Z is written afterwards to
    // show that the cursor did not move: it lands right behind XY and leaves the cursor at 3.
    screen.feed("abcdefgh\r" + kEsc + "[0;37;44mXY" + kEsc + erase + "Z");
    EXPECT_EQ(screen.lines(), (std::vector<std::string>{"XYZ"}));
    EXPECT_EQ(screen.cursor_col(), 3);
    // Ten cells of 0x17 show that the erased part took the current blue background and not the
    // default attribute.
    EXPECT_EQ(screen.attr_line(0, {{0x07, '.'}, {0x17, 'B'}}, 10), "BBBBBBBBBB");
    // An attribute missing from the map is drawn as "?", and the two columns past the width of 10
    // read as the default 0x07.
    EXPECT_EQ(screen.attr_line(0, {{0x07, '.'}}, 12), "??????????..");
    EXPECT_TRUE(screen.unknown_sequences().empty());
  }
}

TEST(Screen, RecordsWhatItDoesNotUnderstand) {
  struct Case {
    std::string input;
    std::vector<std::string> unknown;
    std::string text;
  };
  const std::vector<Case> cases = {
      {kEsc + "[1mA", {kEsc + "[1m"}, "A"},            // bold
      {kEsc + "[38;5;1mA", {kEsc + "[38;5;1m"}, "A"},  // 256 colours
      {kEsc + "[2J", {kEsc + "[2J"}, ""},
      {kEsc + "[1K", {kEsc + "[1K"}, ""},
      {kEsc + "[5;1H", {kEsc + "[5;1H"}, ""},
      {kEsc + "[?25l", {kEsc + "[?25l"}, ""},
      {kEsc + "(B", {kEsc + "(B"}, ""},
      {kEsc + "7x", {kEsc + "7"}, "x"},
      {"a\bb", {"\b"}, "ab"},
      {"a\tb", {"\t"}, "ab"},
      {"\a", {"\a"}, ""},
      {"a\x7f", {"\x7f"}, "a"},
      {kEsc + "[3\rX", {kEsc + "[3"}, "X"},  // cut short by a control byte
      {kEsc + "[4", {kEsc + "[4"}, ""},      // never finished
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escaped(c.input));
    Screen screen;
    screen.feed(c.input);
    EXPECT_EQ(screen.unknown_sequences(), c.unknown);
    EXPECT_EQ(screen.text(), c.text);
    EXPECT_EQ(screen.attr(), 0x07);  // an unknown SGR changes nothing
  }
}

// What Wine's console writes when it redraws its own screen on a terminal:
// understood only when asked for, so the program is still caught at it.
TEST(Screen, ConsoleRedrawsAreUnderstoodOnlyWhenAsked) {
  const std::string input =
      kEsc + "[?25lab" + kEsc + "[?25h" + kEsc + "[3;5Hc" + kEsc + "[2Cd" + kEsc + "[Hx";
  Screen redrawn;
  redrawn.understand_console_redraws();
  redrawn.feed(input);
  EXPECT_TRUE(redrawn.unknown_sequences().empty());
  EXPECT_EQ(redrawn.lines(), (std::vector<std::string>{"xb", "", "    c  d"}));
  EXPECT_EQ(redrawn.cursor_line(), 0);
  EXPECT_EQ(redrawn.cursor_col(), 1);

  Screen plain;
  plain.feed(input);
  EXPECT_EQ(plain.unknown_sequences(),
            (std::vector<std::string>{kEsc + "[?25l", kEsc + "[?25h", kEsc + "[3;5H", kEsc + "[2C",
                                      kEsc + "[H"}));
}

TEST(Screen, SequenceSplitAcrossFeedsIsUnderstood) {
  Screen screen;
  // The parser has to keep its state between calls, because output from a run can arrive in pieces
  // cut at any byte. Nothing may be recorded as unknown once the rest has come.
  screen.feed(kEsc);
  screen.feed("[4");
  screen.feed("4mx");
  EXPECT_TRUE(screen.unknown_sequences().empty());
  EXPECT_EQ(screen.cell(0, 0).attr, 0x17);
}

// ---------------------------------------------------------------- runner

RunOptions shell(const std::string& script) {
  RunOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  // A script that hangs ends as a timeout after five seconds. The other options keep their
  // defaults, which include running on a terminal.
  o.timeout_ms = 5000;
  return o;
}

TEST(Run, ReportsExitStatusAndSignal) {
  RunResult r = run_program(shell("exit 3"));
  EXPECT_EQ(r.status, 3) << r;
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(r.timed_out);

  r = run_program(shell("kill -TERM $$"));
  // A death by signal has no exit status, so status is -1 and the signal is in its own field.
  EXPECT_EQ(r.status, -1) << r;
  EXPECT_EQ(r.signal, SIGTERM);

  RunOptions missing;
  missing.program = "/nonexistent/program";
  r = run_program(missing);
  // A program that cannot be started shows up as status 127, the code shells use for a command not
  // found, and not as an error of the runner.
  EXPECT_EQ(r.status, 127) << r;
}

TEST(Run, TerminalIsControlling80x25AndOnAllThreeStreams) {
  const RunResult r =
      run_program(shell("stty size; echo via-tty > /dev/tty; echo via-err >&2;"
                        "[ -t 0 ] && [ -t 1 ] && [ -t 2 ]"));
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.terminal, "25 80\r\nvia-tty\r\nvia-err\r\n") << r;
  EXPECT_TRUE(r.out.empty());
}

TEST(Run, ChildGetsMinimalEnvironmentAndItsDirectory) {
  TempDir dir;
  RunOptions o = shell(
      "printf '%s|%s|%s|%s|%s' \"$TERM\" \"${LANG-unset}\" "
      "\"$HOME\" \"$(pwd)\" \"$EXTRA\"");
  o.cwd = dir.path();
  o.env = {"EXTRA=1", "TERM=dumb"};
  o.terminal = false;
  const RunResult r = run_program(o);
  EXPECT_EQ(r.out, "dumb|unset|" + dir.path() + "|" + dir.path() + "|1") << r;
}

TEST(Run, WithoutTerminalThereIsNoDevTtyAndOutputIsCaptured) {
  RunOptions o = shell("echo out; echo err >&2; echo x > /dev/tty");
  o.terminal = false;
  RunResult r = run_program(o);
  EXPECT_NE(r.status, 0) << r;  // /dev/tty cannot be opened
  EXPECT_EQ(r.out, "out\n") << r;
  // What follows "err" is the shell's own complaint about /dev/tty. Its wording differs between
  // shells, so the next check looks just for the name.
  EXPECT_TRUE(r.err.starts_with("err\n")) << r;
  EXPECT_NE(r.err.find("/dev/tty"), std::string::npos) << r;
  EXPECT_TRUE(r.terminal.empty());
}

TEST(Run, WithoutTerminalStdinComesFromData) {
  struct Case {
    std::string data;
    bool closed;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"abc\n", false, 0, "[abc\n]"},
      {"", false, 0, "[]"},  // /dev/null: end of input at once
      {"", true, 1, "["},    // no fd 0 at all: reading fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escaped(c.data) + (c.closed ? " closed" : ""));
    RunOptions o = shell("printf [; cat || exit 1; printf ]");
    o.terminal = false;
    o.stdin_data = c.data;
    o.stdin_closed = c.closed;
    const RunResult r = run_program(o);
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.out, c.out) << r;
  }
}

TEST(Run, LargeInputToAChildThatDoesNotReadItDoesNotHang) {
  RunOptions o = shell("exit 4");
  o.terminal = false;
  // One mebibyte is far more than a pipe normally holds, so the runner cannot hand it all over
  // before the child exits. It has to cope with a reader that goes away.
  o.stdin_data = std::string(1 << 20, 'x');
  const RunResult r = run_program(o);
  EXPECT_EQ(r.status, 4) << r;
  EXPECT_FALSE(r.timed_out);
}

TEST(Run, CaptureStdoutLeavesTheTerminalForTheRest) {
  RunOptions o = shell("echo to-out; echo to-tty > /dev/tty; echo to-err >&2");
  o.capture_stdout = true;
  const RunResult r = run_program(o);
  EXPECT_EQ(r.status, 0) << r;
  // Captured output has a bare LF because it does not pass through the terminal; the two lines
  // below do and get CR LF.
  EXPECT_EQ(r.out, "to-out\n");
  EXPECT_EQ(r.terminal, "to-tty\r\nto-err\r\n") << r;
}

TEST(Run, KeepsTheLastBytesOfOutput) {
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    // The shell exits as soon as tr is done, when much of the output may still be waiting to be
    // read. The runner has to go on reading after the exit or the end is lost. No newline is
    // written, so both ways give the same text.
    RunOptions o = shell("head -c 300000 /dev/zero | tr '\\0' a; exit 7");
    o.terminal = terminal;
    const RunResult r = run_program(o);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ((terminal ? r.terminal : r.out), std::string(300000, 'a'));
  }
}

TEST(Run, DoesNotLeakDescriptorsIntoTheChild) {
  const int stray = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
  ASSERT_GE(stray, 3);
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    // ls lists the shell's descriptors while the shell waits for it.
    RunOptions o = shell("ls -1 /proc/$$/fd");
    o.terminal = terminal;
    const RunResult r = run_program(o);
    EXPECT_EQ(terminal ? r.terminal : r.out, terminal ? "0\r\n1\r\n2\r\n" : "0\n1\n2\n") << r;
  }
  ::close(stray);
}

TEST(Run, StepsAnswerPromptsInOrder) {
  // The same prompt twice: the second step must wait for the second one.
  RunOptions o = shell("printf '? '; read a; printf '? '; read b; echo \"<$a$b>\"");
  o.steps = {{"? ", "x\r"}, {"? ", "y\r"}};
  const RunResult r = run_program(o);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.steps_done, 2);
  // The terminal echoes the keys, as a real one does.
  EXPECT_EQ(screen_of(r).lines(), (std::vector<std::string>{"? x", "? y", "<xy>"})) << r;
}

TEST(Run, CtrlCRaisesSigintInTheForegroundGroup) {
  // A shell runs a trap only after its foreground command has finished, so the loop sleeps in
  // short steps to answer quickly.
  RunOptions o = shell(
      "trap 'echo got-INT; exit 5' INT; echo ready; "
      "while :; do sleep 0.05; done");
  // Byte 3 is Ctrl-C as typed; the terminal, not the runner, makes the signal out of it. The 50 is
  // a wait in milliseconds before the key is sent, which the check on elapsed time confirms.
  o.steps = {{"ready", "\x03", 50}};
  const RunResult r = run_program(o);
  EXPECT_EQ(r.status, 5) << r;
  EXPECT_GE(r.elapsed_ms, 50);
  EXPECT_NE(r.terminal.find("got-INT"), std::string::npos) << r;
}

TEST(Run, SignalStepReachesTheForegroundGroup) {
  RunOptions o = shell(
      "trap 'echo got-TERM; exit 6' TERM; echo ready; "
      "while :; do sleep 0.05; done");
  Step term;
  term.wait_for = "ready";
  // No key produces SIGTERM, so this step sends the signal itself and types nothing.
  term.signal = SIGTERM;
  o.steps = {term};
  const RunResult r = run_program(o);
  EXPECT_EQ(r.status, 6) << r;
  EXPECT_NE(r.terminal.find("got-TERM"), std::string::npos) << r;
}

TEST(Run, IgnoredSignalsStayIgnoredInTheChild) {
  // Ignored signals stay ignored across exec. If either were at its default here, the shell would
  // kill itself before it reached the echo.
  RunOptions o = shell("kill -INT $$; kill -HUP $$; echo still-here");
  o.ignored_signals = {SIGINT, SIGHUP};
  const RunResult r = run_program(o);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.terminal, "still-here\r\n") << r;
}

// Without job control Ctrl-Z stops nothing (the child leads its session);
// with it the job stops, and goes on when continued. The steps see the
// terminal's mode as they are sent, and the run the mode it left.
TEST(Run, JobControlLetsCtrlZStopTheJobUntilItIsContinued) {
  const std::string script =
      "stty -icanon -echo; echo ready; read -r line; echo \"<$line>\"; stty icanon echo";
  {
    SCOPED_TRACE("job control");
    RunOptions o = shell(script);
    o.program = "bash";  // its read takes the raw keys
    o.job_control = true;
    // Byte 0x1a is Ctrl-Z. The script switches off line editing and echo but not signal keys, so
    // the terminal still turns it into a stop signal.
    Step stop{"ready", "\x1a"};
    stop.until_key_mode = true;
    Step cont;
    // Waiting for the stop matters: a SIGCONT sent before the job has stopped would be spent, and
    // the job would then stop with nobody to wake it. The answer for `read` is typed in the step
    // after this one.
    cont.until_stopped = true;
    cont.reset_mode = true;
    cont.signal = SIGCONT;
    o.steps = {stop, cont, {"", "ok\r"}};
    const RunResult r = run_program(o);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.steps_done, 3) << r;
    ASSERT_EQ(r.step_modes.size(), 3u) << r;
    // Both flags are off, as the script's stty left them, when Ctrl-Z is sent.
    EXPECT_EQ(r.step_modes[0], (TerminalMode{false, false}));
    EXPECT_EQ(r.step_modes[1], (TerminalMode{false, false}));  // as the job left it
    EXPECT_EQ(r.step_modes[2], (TerminalMode{true, true}));    // reset by the step
    EXPECT_EQ(r.final_mode, (TerminalMode{true, true}));
    EXPECT_NE(r.terminal.find("<ok>"), std::string::npos) << r;
  }
  {
    SCOPED_TRACE("no job control");
    RunOptions o = shell(script);
    o.program = "bash";
    Step stop{"ready", "\x1a"};
    stop.until_key_mode = true;
    // The second step has no text to wait for, so it gives Ctrl-Z 100 ms to act and then types the
    // answer. Had the shell stopped, it could not print "<ok>" and the run would time out.
    o.steps = {stop, {"", "ok\r", 100}};
    const RunResult r = run_program(o);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.terminal.find("<ok>"), std::string::npos) << r;
  }
}

TEST(Run, JobControlEndsAsTheJobEnded) {
  // One script exits and the other dies by a signal, since with job control both endings must
  // still be reported as those of the job itself.
  for (const char* script : {"exit 9", "kill -QUIT $$"}) {
    SCOPED_TRACE(script);
    RunOptions o = shell(script);
    o.job_control = true;
    const RunResult r = run_program(o);
    if (std::string(script) == "exit 9") {
      EXPECT_EQ(r.status, 9) << r;
    } else {
      EXPECT_EQ(r.signal, SIGQUIT) << r;
    }
  }
}

TEST(Run, TimeoutKillsTheWholeGroupAndKeepsWhatCame) {
  struct Case {
    const char* name;
    bool terminal;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"step never matches", true, {{"never shown", "x"}}},
      {"child never ends", true, {}},
      {"background child holds the pipes", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o = shell("echo started; sleep 30 & sleep 30");
    o.terminal = c.terminal;
    o.steps = c.steps;
    o.timeout_ms = 200;
    const RunResult r = run_program(o);
    EXPECT_TRUE(r.timed_out) << r;
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.steps_done, 0);
    EXPECT_LT(r.elapsed_ms, 2000);
    EXPECT_NE((c.terminal ? r.terminal : r.out).find("started"), std::string::npos) << r;
  }
}

// Root runs it as nobody; any other user as itself, with its own groups.
TEST(Run, UnprivilegedRunsAsNobodyWithItsTerminal) {
  const std::string reason = unprivileged_skip_reason("/bin/sh");
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  RunOptions o = shell("echo tty-ok > /dev/tty; id -u; id -g; id -G");
  o.unprivileged = true;
  o.cwd = dir.path();
  const RunResult r = run_program(o);
  EXPECT_EQ(r.status, 0) << r;
  if (::geteuid() == 0) {
    // The third number is the output of `id -G`, which lists the supplementary groups as well. A
    // single 65534 there shows that root's groups were dropped along with its user id.
    EXPECT_EQ(r.terminal, "tty-ok\r\n65534\r\n65534\r\n65534\r\n") << r;
  } else {
    // The groups of an ordinary user differ from machine to machine, so the comparison stops after
    // the user id.
    EXPECT_TRUE(r.terminal.starts_with("tty-ok\r\n" + std::to_string(::geteuid()) + "\r\n")) << r;
  }
}

// A build tree closed to others (under /root, say) still gets its
// unprivileged runs: root runs a copy of the program that nobody may reach.
TEST(Run, UnprivilegedRunsAProgramInADirectoryClosedToOthers) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0700);  // closed to everyone but its owner
  write_file(dir.file("prog"), "#!/bin/sh\nid -u\n");
  ::chmod(dir.file("prog").c_str(), 0755);
  const std::string reason = unprivileged_skip_reason(dir.file("prog"));
  // An assertion and not a skip: a directory closed to others must not count as a reason to leave
  // the test out.
  ASSERT_EQ(reason, "");
  RunOptions o;
  o.program = dir.file("prog");
  o.unprivileged = true;
  o.terminal = false;
  // The child could not enter the closed directory, so it starts in one open to everybody.
  o.cwd = "/";
  const RunResult r = run_program(o);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, std::to_string(::geteuid() == 0 ? 65534 : ::geteuid()) + "\n") << r;
}

TEST(Run, DescribeShowsStatusScreenAndEscapedBytes) {
  // The result is filled in by hand, so this tests the description without running a program.
  RunResult r;
  r.status = 2;
  r.terminal = "hi\r\n" + kEsc + "[31mred";
  const std::string text = describe(r);
  EXPECT_NE(text.find("status 2"), std::string::npos) << text;
  // The terminal output is shown twice: as screen lines with a bar in front, and as raw bytes with
  // escapes spelled out, which the next check looks for.
  EXPECT_NE(text.find("|hi\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\\x1b[31mred"), std::string::npos) << text;
}

// ---------------------------------------------------------------- fixture

TEST(Fixture, TempDirIsOpenToOthersAndRemovedWithReadOnlyContents) {
  // Declared outside the block so that the path is still known after the destructor has run.
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    // The length is given because the zero byte would otherwise end the string after "a"; this way
    // the round trip covers binary content.
    write_file(dir.file("sub/f"), std::string("a\0b", 3));
    EXPECT_EQ(read_file(dir.file("sub/f")), std::string("a\0b", 3));
    ::chmod(dir.file("sub/f").c_str(), 0400);
    ::chmod(dir.file("sub").c_str(), 0500);
  }
  // The file is 0400 inside a directory of 0500, so an ordinary user has to open that directory up
  // before it can be emptied. Root is not held back by modes, so under root this proves less.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  EXPECT_THROW(read_file(path + "/sub/f"), std::runtime_error);
}

TEST(Fixture, SetMtimeUsesLocalTimeForBothTimes) {
  TempDir dir;
  const std::string f = dir.file("f");
  write_file(f, "x");
  // Two seconds before the new year, so a time zone mix-up would in most zones change the day,
  // month and year as well as the hour.
  set_mtime(f, 1999, 12, 31, 23, 59, 58);
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, st.st_mtime);
  std::tm local{};
  ASSERT_NE(::localtime_r(&st.st_mtime, &local), nullptr);
  // tm_year counts from 1900 and tm_mon from 0, so 1999 reads back as 99 and December as 11.
  EXPECT_EQ(local.tm_year, 99);
  EXPECT_EQ(local.tm_mon, 11);
  EXPECT_EQ(local.tm_mday, 31);
  EXPECT_EQ(local.tm_hour, 23);
  EXPECT_EQ(local.tm_min, 59);
  EXPECT_EQ(local.tm_sec, 58);
}

}  // namespace

#include "harness/json.h"

namespace {

// The reader takes what the results lines hold and refuses what a script's
// parser would refuse.
TEST(Json, ReadsValuesAndRefusesWhatIsNoJson) {
  const std::optional<Json> v =
      parse_json(R"( {"a":[1,true,null,"x\u00e9\ud83d\ude00\n"],"b":{"c":-2.5e3},"d":false} )");
  ASSERT_TRUE(v);
  const Json* a = v->get("a");
  ASSERT_TRUE(a && a->items.size() == 4);
  EXPECT_EQ(a->items[0].as_u64(), 1u);
  EXPECT_TRUE(a->items[1].boolean);
  EXPECT_EQ(a->items[2].type, Json::Type::null);
  EXPECT_EQ(a->items[3].text, "x\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_EQ(v->get("b")->get("c")->text, "-2.5e3");
  EXPECT_FALSE(v->get("b")->get("c")->as_u64());
  EXPECT_FALSE(v->get("d")->boolean);
  EXPECT_EQ(v->get("z"), nullptr);
  for (const char* bad : {"", "{", R"({"a":1,})", R"({"a" 1})", "[1 2]", R"("\x")", "01", "1.",
                          R"("a)", "{} {}", "tru", R"("\ud800")", "\"\x01\""})
    EXPECT_FALSE(parse_json(bad)) << bad;
  EXPECT_EQ(parse_json("18446744073709551615")->as_u64(), UINT64_MAX);
  EXPECT_FALSE(parse_json("18446744073709551616")->as_u64());
}

}  // namespace
