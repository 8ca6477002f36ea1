// Runs a program the way a user would: on a pseudo-terminal of its own (or
// with no terminal at all), with a scripted interaction, and records
// everything it showed.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/screen.h"

// One interaction on the terminal.
struct Step {
  // Wait until the terminal output since the previous step's match contains
  // this text ("" = no wait). The next step looks only after this match.
  std::string wait_for;
  std::string send;  // then write these bytes to the terminal ("\x03" = Ctrl-C)
  int delay_ms = 0;  // pause before sending (output is still read meanwhile)
  // Also wait until the terminal reads keys one at a time (canonical mode
  // off), as a program that asks for one key sets it.
  bool until_key_mode = false;
  // Also wait until the terminal's foreground job has stopped (Ctrl-Z; see
  // RunOptions::job_control).
  bool until_stopped = false;
  // Before sending: the terminal back in the mode it started with
  // (canonical, echo), as a shell sets it when it takes the terminal back
  // from a job that stopped.
  bool reset_mode = false;
  // After the bytes: this signal to the terminal's foreground process
  // group, as a shell's kill or the terminal's own keys send theirs.
  int signal = 0;
};

struct RunOptions {
  std::vector<std::string> args;  // argv[1..]; argv[0] is the program path
  // Default: getenv("PICTOLL"). The program under test (that one), and any
  // program whose name ends in ".exe", is started through
  // getenv("PICTOLL_LAUNCHER") when it is set, e.g. /usr/lib/wine/wine64 for
  // the Windows build: argv is then the launcher, the program, args; and the
  // child also gets our WINE* variables (an unprivileged child gets
  // PICTOLL_UNPRIVILEGED_WINEPREFIX as its WINEPREFIX: Wine runs only in a
  // prefix of its own user's).
  std::string program;
  std::string cwd;  // child's working directory (default: ours)
  // true: a new 80x25 pseudo-terminal is the child's controlling terminal and
  // its stdin/stdout/stderr. false: no controlling terminal at all (setsid),
  // stdout/stderr captured, stdin fed from stdin_data (/dev/null when empty).
  bool terminal = true;
  bool capture_stdout = false;  // with terminal: stdout to RunResult::out
  std::string stdin_data;       // without terminal: fed to stdin, then EOF
  bool stdin_closed = false;    // without terminal: no fd 0 at all
  // Without the rights that override permission bits: as root, run as
  // uid/gid 65534 with no supplementary groups (from a copy of the program
  // under /tmp where that user cannot reach it); as anyone else, as ourselves.
  bool unprivileged = false;
  // Extra or overriding KEY=VALUE. The child starts from PATH, HOME=cwd and
  // TERM=xterm (plus any *SAN_OPTIONS of ours), and nothing else: no LANG.
  std::vector<std::string> env;
  std::vector<Step> steps;  // scripted interaction (terminal only)
  // With terminal: the program runs as a job of its own in the terminal's
  // foreground, under a session leader that waits for it as an interactive
  // shell does, and ends as it ended. Without this the program leads its
  // session itself, and the system never stops it on Ctrl-Z (a process
  // group with no parent in its session to continue it).
  bool job_control = false;
  // Signals the program starts with ignored, as a shell leaves SIGINT to a
  // background job or nohup SIGHUP.
  std::vector<int> ignored_signals;
  int timeout_ms = 20000;  // then SIGKILL to the child's process group
  // Limits the child starts under (setrlimit's, soft and hard alike), so
  // that memory, file size or descriptors run out for real, e.g.
  // {{RLIMIT_AS, 6 << 20}}: bytes of address space.
  struct Limit {
    int resource;
    unsigned long long value;
  };
  std::vector<Limit> limits;
};

// The terminal's line discipline, as far as a question for one key changes it.
struct TerminalMode {
  bool canonical = false;  // keys come a line at a time
  bool echo = false;       // the terminal writes the keys back itself
  bool operator==(const TerminalMode&) const = default;
};

struct RunResult {
  int status = -1;  // exit status 0..255; -1 when killed or timed out
  int signal = 0;   // the signal that ended it, if any
  bool timed_out = false;
  std::string terminal;  // every byte the terminal received, in order
  std::string out, err;  // captured stdout / stderr (when captured)
  long elapsed_ms = 0;
  int steps_done = 0;  // steps whose bytes were sent
  // With a terminal: its mode as each step was sent (before its reset_mode),
  // and as the run left it.
  std::vector<TerminalMode> step_modes;
  TerminalMode final_mode;
  std::string error;     // set when the run could not even be started
  std::string launcher;  // what the program was started through, or ""
};

RunResult run_program(const RunOptions& options);

// "" when a child can run `program` (default: getenv("PICTOLL")) unprivileged:
// always when we are not root; as root, when uid 65534 can run it (with a
// launcher, only when PICTOLL_UNPRIVILEGED_WINEPREFIX names a prefix for that
// user). Otherwise why not, for GTEST_SKIP().
std::string unprivileged_skip_reason(const std::string& program = "");

// Why a case of a file that the user may write but another user owns cannot
// run: only root can make one (it runs the program as uid 65534 on a file of
// its own).
inline const char* const kNeedsAnotherOwner =
    "a file the user may write but another user owns can be made only as root";

// strace, for the tests that watch or fail the program's system calls: its
// path, or "" when it is not installed.
std::string strace_path();
// "" when strace can trace a program here (it is installed and the system
// lets it); otherwise why not, for GTEST_SKIP().
std::string strace_skip_reason();

// The terminal output as the user saw it (through a launcher, as its
// console redraws it: Screen::understand_console_redraws).
Screen screen_of(const RunResult& result);

// Bytes with control and non-ASCII bytes written as C escapes.
std::string escaped(std::string_view bytes);

// Status, screen text and raw bytes, for a failed assertion's message:
// EXPECT_EQ(r.status, 0) << describe(r);
std::string describe(const RunResult& result);
std::ostream& operator<<(std::ostream& os, const RunResult& result);
void PrintTo(const RunResult& result, std::ostream* os);
