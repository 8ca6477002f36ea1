// The console and the process exit, run in a child process: once with no
// terminal at all, and on a pseudo-terminal that is the child's controlling
// terminal.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <string>

#include "platform/console.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ChildResult {
  std::string output;      // what the terminal got
  std::string redirected;  // what standard output got, when redirected
  int status = -1;         // exit status, or -1 when killed
};

// Reads `fd` until end of file or EIO (a pty whose slave closed), or until
// the time is up.
void read_until_end(int fd, std::string& out, Clock::time_point deadline) {
  char buf[512];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got > 0) {
      out.append(buf, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return;
    }
  }
}

int wait_status(pid_t pid) {
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw)) return -1;
  return WEXITSTATUS(raw);
}

// Runs `body` in a child with no controlling terminal (so /dev/tty cannot be
// opened), standard output and input on pipes, and `input` on its input.
template <typename Body>
ChildResult run_on_pipes(const std::string& input, Body body) {
  ChildResult result;
  int out_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) return result;
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    setsid();
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(in_pipe[0], STDIN_FILENO);
    close(out_pipe[0]);
    close(in_pipe[1]);
    body();
    _exit(99);  // the body ends the process itself
  }
  close(out_pipe[1]);
  close(in_pipe[0]);
  if (write(in_pipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    result.output = "<input not written>";
  close(in_pipe[1]);
  read_until_end(out_pipe[0], result.redirected, Clock::now() + std::chrono::seconds(10));
  close(out_pipe[0]);
  result.status = wait_status(pid);
  return result;
}

TEST(Console, WithoutTerminalWritesPlainTextToStandardOutput) {
  const ChildResult got = run_on_pipes("y", [] {
    console_open();
    console_set_attr(14);
    console_write("a\r\n");
    console_clear_eol();
    const int first = console_read_key_echo();
    const int second = console_read_key_echo();  // input has ended
    console_write(first == 'y' && second == -1 ? "|keys ok" : "|keys wrong");
    process_exit(0x1FD);  // no flush: process_exit must do it
  });
  EXPECT_EQ(got.redirected, "a\r\ny|keys ok");
  EXPECT_EQ(got.status, 0xFD);
}

// Pieces of every size around the buffer's come out whole and in order,
// whatever was buffered before them, with a key's echo after them.
TEST(Console, PiecesAroundTheBufferSizeKeepTheirOrder) {
  const std::size_t sizes[] = {1, 3, 4094, 4095, 4096, 4097, 8191, 8192, 10000, 2, 4096};
  std::string expected;
  for (std::size_t i = 0; i < std::size(sizes); ++i)
    expected += std::string(sizes[i], static_cast<char>('a' + i));
  expected += "k";
  const ChildResult got = run_on_pipes("k", [&sizes] {
    console_open();
    for (std::size_t i = 0; i < std::size(sizes); ++i)
      console_write(std::string(sizes[i], static_cast<char>('a' + i)));
    console_read_key_echo();
    process_exit(0);
  });
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.redirected.size(), expected.size());
  EXPECT_TRUE(got.redirected == expected) << "the pieces came out of order or cut";
}

// Runs a child on a new pseudo-terminal that is its controlling terminal,
// with TERM=`term` (and `env`, "KEY=VALUE"): it writes a report line,
// shows a question, reads one key and reports whether the terminal mode
// came back. Standard output is the terminal, or with `redirected` a pipe.
// The key is sent only once the child has switched canonical mode off, so
// an echo by the terminal itself would show as a second copy of the key.
ChildResult ask_on_pty(const char* term, bool redirected = false, const char* env = nullptr) {
  ChildResult result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  int out_pipe[2];
  if (pipe(out_pipe) != 0) return result;
  const std::string slave_name = ptsname(master);
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    close(master);
    close(out_pipe[0]);
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    if (slave < 0) _exit(101);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(redirected ? out_pipe[1] : slave, STDOUT_FILENO);
    close(out_pipe[1]);
    termios before{};
    tcgetattr(slave, &before);
    setenv("TERM", term, 1);
    if (env != nullptr) putenv(const_cast<char*>(env));
    console_open();
    console_set_attr(14);
    console_write("R ");
    console_clear_eol();
    console_ask_begin();
    console_set_attr(14);
    console_write("Q? ");
    const int key = console_read_key_echo();
    termios after{};
    tcgetattr(slave, &after);
    const bool restored = after.c_lflag == before.c_lflag &&
                          after.c_cc[VMIN] == before.c_cc[VMIN] &&
                          after.c_cc[VTIME] == before.c_cc[VTIME];
    console_write(restored ? " mode back" : " mode lost");
    console_ask_end();
    console_set_attr(7);
    console_write("|R");
    process_exit(key);
  }
  close(out_pipe[1]);

  const auto deadline = Clock::now() + std::chrono::seconds(10);
  bool raw = false;
  while (!raw && Clock::now() < deadline) {
    termios t{};
    raw = tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) == 0;
    if (!raw) usleep(2000);
  }
  if (raw && write(master, "n", 1) != 1) raw = false;
  if (!raw) kill(pid, SIGKILL);
  read_until_end(master, result.output, deadline);
  read_until_end(out_pipe[0], result.redirected, deadline);
  close(master);
  close(out_pipe[0]);
  result.status = wait_status(pid);
  return result;
}

// On its own terminal the question is part of the report's stream, in
// order; redirected, the report is plain text and the question and its key
// go to the terminal, which then gets its own colours back.
TEST(Console, QuestionGoesToTheControllingTerminalAndTheReportToStandardOutput) {
  struct Case {
    const char* name;
    const char* term;
    bool redirected;
    const char* env;
    std::string terminal, report;
  };
  const Case cases[] = {
      {"colours", "xterm", false, nullptr,
       "\x1b[0;93;40mR \x1b[K\x1b[0;93;40mQ? n mode back\x1b[0m|R", ""},
      {"dumb terminal: no escape sequence at all", "dumb", false, nullptr, "R Q? n mode back|R",
       ""},
      {"NO_COLOR: the clears stay", "xterm", false, "NO_COLOR=1", "R \x1b[KQ? n mode back|R", ""},
      {"redirected", "xterm", true, nullptr, "\x1b[0;93;40mQ? n mode back\x1b[0m", "R |R"},
      {"redirected, dumb terminal", "dumb", true, nullptr, "Q? n mode back", "R |R"},
      {"redirected, NO_COLOR", "xterm", true, "NO_COLOR=yes", "Q? n mode back", "R |R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = ask_on_pty(c.term, c.redirected, c.env);
    EXPECT_EQ(r.output, c.terminal);
    EXPECT_EQ(r.redirected, c.report);
    EXPECT_EQ(r.status, 'n');
  }
}

}  // namespace
