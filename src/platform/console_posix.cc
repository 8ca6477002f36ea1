#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>

#include "platform/console_sgr.h"
#include "platform/interrupt.h"

namespace {

struct ConsoleState {
  int out_fd = STDOUT_FILENO;
  int key_fd = STDIN_FILENO;  // where a key is read from
  bool terminal = false;      // the sink is a terminal: line clearing works
  bool colours = false;
};

ConsoleState console;

// A report is a few hundred bytes per file: one buffer of this size means
// one write() per file or so, with no allocation.
char out_buffer[4096];
std::size_t out_used = 0;

void write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t done = write(fd, data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // the sink is gone: the report is lost, not the run
    data += done;
    n -= static_cast<std::size_t>(done);
  }
}

void put_bytes(const char* data, std::size_t n) {
  if (n > sizeof out_buffer - out_used) {
    console_flush();
    if (n >= sizeof out_buffer) {
      write_all(console.out_fd, data, n);
      return;
    }
  }
  memcpy(out_buffer + out_used, data, n);
  out_used += n;
}

int read_one_byte(int fd) {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = read(fd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

// One byte with the terminal in non-canonical mode without echo; signals
// (ISIG) stay on so that Ctrl-C still interrupts.
int read_terminal_key(int fd) {
  termios saved {};
  if (tcgetattr(fd, &saved) != 0) return read_one_byte(fd);
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW keeps a key typed ahead of the question.
  tcsetattr(fd, TCSANOW, &raw);
  const int key = read_one_byte(fd);
  tcsetattr(fd, TCSANOW, &saved);
  return key;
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
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  bool readable = fd >= 0;
  if (fd < 0) fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    console.out_fd = fd;
    console.key_fd = readable ? fd : STDIN_FILENO;
  }
  console.terminal = isatty(console.out_fd) == 1;
  const char* term = getenv("TERM");
  console.colours =
      console.terminal && !(term != nullptr && strcmp(term, "dumb") == 0);
  // A reader that goes away (`pictoll ... | head`) must cost the report
  // only, not the exit status a batch script tests.
  signal(SIGPIPE, SIG_IGN);
}

std::uint8_t console_startup_attr() { return 7; }

void console_set_attr(std::uint8_t attr) {
  interrupt_poll();
  if (!console.colours) return;
  const SgrText sgr = console_sgr_text(attr);
  put_bytes(sgr.bytes, sgr.length);
}

void console_write(std::string_view text) {
  interrupt_poll();
  put_bytes(text.data(), text.size());
}

void console_clear_eol() {
  interrupt_poll();
  if (console.terminal) put_bytes("\x1b[K", 3);
}

int console_read_key_echo() {
  console_flush();
  const int key = isatty(console.key_fd) == 1
                      ? read_terminal_key(console.key_fd)
                      : read_one_byte(console.key_fd);
  if (key < 0) return -1;
  const char echo = static_cast<char>(key);
  put_bytes(&echo, 1);
  console_flush();
  return key;
}

void console_flush() {
  const std::size_t n = out_used;
  out_used = 0;
  write_all(console.out_fd, out_buffer, n);
}
