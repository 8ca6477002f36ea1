#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

#include "platform/console_buffer.h"
#include "platform/console_sgr.h"
#include "platform/interrupt.h"
#include "platform/io_posix.h"
#include "platform/terminal_hooks_posix.h"
#include "platform/wait.h"

namespace {

// One place text goes, and what it understands.
struct Sink {
  int fd = STDOUT_FILENO;
  bool clears = false;   // ESC [ K is written
  bool colours = false;  // SGR sequences are written
  // An SGR sequence has been put for this sink: a run that ends by a signal
  // gives such a terminal its own colours back.
  volatile sig_atomic_t coloured = 0;
};

struct ConsoleState {
  Sink report;    // the report
  Sink question;  // the question and its key's echo: the person at the keyboard
  // Both are the same stream: the question is part of the report's flow,
  // as when the report is shown on the terminal the key is read from.
  bool shared = true;
  int key_fd = STDIN_FILENO;  // where a key is read from
  Sink* current = &report;
  // What console_open found: the terminal's escape sequences wanted, their
  // colours too, and the controlling terminal (-1: none).
  bool escapes = false, colours = false;
  int tty = -1;
};

ConsoleState console;

// Between console_ask_begin and console_ask_end.
volatile sig_atomic_t asking = 0;

// The key terminal's mode while a key is read, and the one it had before.
// Set only with the signals below blocked, so that a handler sees both or
// neither.
termios saved_mode{};
termios key_mode{};
volatile sig_atomic_t in_key_mode = 0;
volatile sig_atomic_t stopped_in_key_mode = 0;  // Ctrl-Z gave the mode back

// The question's colours, for Ctrl-Z: given back before stopping, set
// again after `fg`. Empty while no colour was set for the question.
SgrText question_sgr;
volatile sig_atomic_t question_colours_lent = 0;

int read_one_byte(int fd) {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = read(fd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

// The signals whose handlers look at the key mode.
class TerminalSignalsBlocked {
 public:
  TerminalSignalsBlocked() {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT}) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old_);
  }
  ~TerminalSignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  TerminalSignalsBlocked(const TerminalSignalsBlocked&) = delete;
  TerminalSignalsBlocked& operator=(const TerminalSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// One byte with the terminal in non-canonical mode without echo; signals
// (ISIG) stay on so that Ctrl-C still interrupts.
int read_terminal_key(int fd) {
  {
    TerminalSignalsBlocked blocked;
    if (tcgetattr(fd, &saved_mode) == 0) {
      key_mode = saved_mode;
      key_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      key_mode.c_cc[VMIN] = 1;
      key_mode.c_cc[VTIME] = 0;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      in_key_mode = 1;
      // TCSANOW keeps a key typed ahead of the question.
      tcsetattr(fd, TCSANOW, &key_mode);
    }
  }
  if (!in_key_mode) return read_one_byte(fd);
  const int key = read_one_byte(fd);
  TerminalSignalsBlocked blocked;
  tcsetattr(fd, TCSANOW, &saved_mode);
  in_key_mode = 0;
  stopped_in_key_mode = 0;
  return key;
}

// Whether `fd` is this process's controlling terminal. (Compared by their
// devices, /dev/tty would be a device of its own.)
bool is_controlling_terminal(int fd) { return isatty(fd) == 1 && tcgetsid(fd) == getsid(0); }

void write_text(int fd, const char* text) { write_all(fd, text, strlen(text)); }

// The report goes to `fd`: its escape sequences as that stream takes them.
// On the report's own terminal the question stays in the report's stream,
// in order with it; elsewhere it goes to the controlling terminal.
void report_to(int fd) {
  console.report.fd = fd;
  console.report.clears = console.escapes && isatty(fd) == 1;
  console.report.colours = console.report.clears && console.colours;
  console.shared = console.tty < 0 || is_controlling_terminal(fd);
  if (console.shared) {
    console.question.fd = fd;
    console.question.clears = console.report.clears;
    console.question.colours = console.report.colours;
  } else {
    console.question.fd = console.tty;
    console.question.clears = console.escapes;
    console.question.colours = console.colours;
  }
}

// The signal hooks (terminal_hooks_posix.h): only async-signal-safe calls.

void give_back_terminal() {
  if (in_key_mode && !stopped_in_key_mode) tcsetattr(console.key_fd, TCSANOW, &saved_mode);
  if (console.report.coloured) write_text(console.report.fd, "\x1b[0m");
  if (asking && !console.shared && console.question.coloured)
    write_text(console.question.fd, "\x1b[0m");
}

void before_stop() {
  if (!in_key_mode || stopped_in_key_mode) return;
  tcsetattr(console.key_fd, TCSANOW, &saved_mode);
  stopped_in_key_mode = 1;
  if (asking && question_sgr.length > 0) {
    write_text(console.question.fd, "\x1b[0m");
    question_colours_lent = 1;
  }
}

void after_continue() {
  if (!in_key_mode) return;
  // Whoever had the terminal meanwhile (the shell) may have set its own mode.
  if (question_colours_lent) {
    write_all(console.question.fd, question_sgr.bytes, question_sgr.length);
    question_colours_lent = 0;
  }
  tcsetattr(console.key_fd, TCSANOW, &key_mode);
  stopped_in_key_mode = 0;
}

}  // namespace

void console_open() {
  // A standard descriptor that is closed would be handed to the next file
  // opened (the log, a GIF), and the report would be written into it. It
  // gets /dev/null instead, before anything else is opened.
  for (int std_fd = STDIN_FILENO; std_fd <= STDERR_FILENO; ++std_fd) {
    if (fcntl(std_fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = open("/dev/null", std_fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != std_fd) close(null_fd);  // a lower one was free
  }
  // Escape sequences only for a terminal that takes them; NO_COLOR, the
  // convention users set once for every tool, drops the colours as /m does.
  const char* term = getenv("TERM");
  console.escapes = term != nullptr && *term != '\0' && strcmp(term, "dumb") != 0;
  const char* no_color = getenv("NO_COLOR");
  console.colours = console.escapes && !(no_color != nullptr && *no_color != '\0');

  // The question is for the person at the keyboard: the controlling
  // terminal, also when the report is redirected; with none, it is part of
  // the report and the key is a byte of standard input.
  console.tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  const bool readable = console.tty >= 0;
  if (console.tty < 0) console.tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  console.key_fd = readable ? console.tty : STDIN_FILENO;

  // The report goes to standard output, as every command's does.
  report_to(STDOUT_FILENO);

  // A reader that goes away (`pictoll ... | head`) must cost the report
  // only, not the exit status a batch script tests.
  signal(SIGPIPE, SIG_IGN);

  TerminalHooks hooks;
  hooks.give_back = give_back_terminal;
  hooks.before_stop = before_stop;
  hooks.after_continue = after_continue;
  interrupt_terminal_hooks(hooks);
}

void console_keys_not_from_standard_input() {
  if (console.key_fd == STDIN_FILENO) console.key_fd = -1;
}

void console_report_to_standard_error() {
  console_flush();
  report_to(STDERR_FILENO);
}

std::uint8_t console_startup_attr() { return 7; }

namespace {
bool mono = false;
}  // namespace

void console_set_mono(bool on) { mono = on; }

void console_set_attr(std::uint8_t attr) {
  if (mono) return;
  interrupt_poll();
  Sink& sink = *console.current;
  if (!sink.colours) return;
  const SgrText sgr = console_sgr_text(attr);
  console_put(sgr.bytes, sgr.length);
  sink.coloured = 1;
  if (asking) {
    TerminalSignalsBlocked blocked;
    question_sgr = sgr;
  }
}

void console_clear_eol() {
  interrupt_poll();
  if (console.current->clears) console_put("\x1b[K", 3);
}

void console_sink_write(const char* data, std::size_t n) {
  // A sink that is gone loses the report, not the run.
  write_all(console.current->fd, data, n);
}

int console_sink_read_key() {
  // A reader of the results waits no longer than the question does.
  before_wait(Wait::key);
  if (console.key_fd < 0) return -1;
  return isatty(console.key_fd) == 1 ? read_terminal_key(console.key_fd)
                                     : read_one_byte(console.key_fd);
}

void console_ask_begin() {
  console_flush();
  TerminalSignalsBlocked blocked;
  question_sgr.length = 0;
  if (!console.shared) {
    console.question.coloured = 0;
    console.current = &console.question;
  }
  asking = 1;
}

void console_ask_end() {
  console_flush();
  if (!console.shared) {
    // The report goes on elsewhere: this terminal gets its colours back now.
    if (console.question.coloured) write_text(console.question.fd, "\x1b[0m");
    console.current = &console.report;
  }
  TerminalSignalsBlocked blocked;
  asking = 0;
  question_colours_lent = 0;
}
