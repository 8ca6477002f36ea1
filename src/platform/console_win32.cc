#include "platform/console.h"

#include <windows.h>

#include <cstddef>
#include <string>

#include "platform/console_buffer.h"
#include "platform/interrupt.h"

namespace {

struct ConsoleState {
  HANDLE out = INVALID_HANDLE_VALUE;   // the console, else standard output
  HANDLE keys = INVALID_HANDLE_VALUE;  // the console's input, else standard input
  bool console = false;                // `out` is a console screen buffer
  bool own_console = false;            // `out` is the console itself (CONOUT$)
  bool console_keys = false;           // `keys` is console input
  WORD attr = 7;                       // the attribute later writes and clears use
  WORD startup_attr = 7;
};

ConsoleState console;

// The program holds text as UTF-8 (its own is ASCII; names are as the
// system gives them); the console may show another code page, so text goes
// to it as UTF-16 and a name looks there as it does in Explorer. A sequence
// that a write cuts in two waits for its end.
std::string console_carry;

// Where the last whole UTF-8 sequence of `s` ends.
std::size_t whole_sequences(const std::string& s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const unsigned char c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? s.size() - back : s.size();
  }
  return s.size();
}

void write_console(const char* data, std::size_t n) {
  if (n > 0x7FFFFFFF) return;
  console_carry.append(data, n);
  const std::size_t whole = whole_sequences(console_carry);
  if (whole == 0) return;
  const int bytes = static_cast<int>(whole);
  const int chars = MultiByteToWideChar(CP_UTF8, 0, console_carry.data(), bytes, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(chars > 0 ? chars : 0), L'\0');
  if (chars > 0) MultiByteToWideChar(CP_UTF8, 0, console_carry.data(), bytes, text.data(), chars);
  console_carry.erase(0, whole);
  const wchar_t* at = text.data();
  DWORD left = static_cast<DWORD>(text.size());
  while (left > 0) {
    DWORD done = 0;
    const DWORD chunk = left > 16384 ? 16384 : left;
    if (!WriteConsoleW(console.out, at, chunk, &done, nullptr) || done == 0) return;
    at += done;
    left -= done;
  }
}

void write_all(const char* data, std::size_t n) {
  if (console.console) return write_console(data, n);
  while (n > 0) {
    const DWORD chunk = n > 65536 ? 65536 : static_cast<DWORD>(n);
    DWORD done = 0;
    if (!WriteFile(console.out, data, chunk, &done, nullptr) || done == 0)
      return;  // the sink is gone: the report is lost, not the run
    data += done;
    n -= done;
  }
}

bool is_console_output(HANDLE h, CONSOLE_SCREEN_BUFFER_INFO& info) {
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleScreenBufferInfo(h, &info) != 0;
}

bool is_open_handle(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

bool is_console_input(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

// One key that gives a character, without the console's own echo; Ctrl-C
// stays a signal, not a key.
int read_console_key(HANDLE in) {
  DWORD saved = 0;
  GetConsoleMode(in, &saved);
  SetConsoleMode(in, (saved & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
                         ENABLE_PROCESSED_INPUT);
  int key = -1;
  for (int empty_reads = 0; empty_reads < 100;) {
    char c = 0;
    DWORD got = 0;
    if (!ReadConsoleA(in, &c, 1, &got, nullptr)) break;
    if (got == 1) {
      key = static_cast<unsigned char>(c);
      break;
    }
    ++empty_reads;  // a read cut short by Ctrl-C: ask again
  }
  SetConsoleMode(in, saved);
  return key;
}

int read_stream_byte(HANDLE in) {
  if (in == INVALID_HANDLE_VALUE || in == nullptr) return -1;
  unsigned char byte = 0;
  DWORD got = 0;
  if (!ReadFile(in, &byte, 1, &got, nullptr) || got != 1) return -1;
  return byte;
}

}  // namespace

void console_open() {
  // The console itself, as on a PC: redirecting standard output does not
  // take the report away from the user. With no console at all (a service,
  // a pipe from another program) the report goes to standard output.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  HANDLE con = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (is_console_output(con, info)) {
    console.out = con;
    console.console = console.own_console = true;
  } else {
    if (con != INVALID_HANDLE_VALUE) CloseHandle(con);
    console.out = GetStdHandle(STD_OUTPUT_HANDLE);
    console.console = is_console_output(console.out, info);
    // A standard output that is not open is let go now, before a file the
    // program opens could come to hold the same handle value.
    if (!console.console && !is_open_handle(console.out)) console.out = INVALID_HANDLE_VALUE;
  }
  if (console.console) console.startup_attr = console.attr = info.wAttributes;

  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (is_console_input(in)) {
    console.keys = in;
    console.console_keys = true;
  } else {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    console.keys = GetStdHandle(STD_INPUT_HANDLE);
    console.console_keys = is_console_input(console.keys);
  }
}

void console_keys_not_from_standard_input() {
  if (!console.console_keys && console.keys == GetStdHandle(STD_INPUT_HANDLE))
    console.keys = INVALID_HANDLE_VALUE;
}

// Standard output holds the results: a report that would go there goes to
// standard error, in colour when that is a console. The console itself
// keeps it.
void console_report_to_standard_error() {
  if (console.own_console) return;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  console.out = GetStdHandle(STD_ERROR_HANDLE);
  console.console = is_console_output(console.out, info);
  if (!console.console && !is_open_handle(console.out)) console.out = INVALID_HANDLE_VALUE;
  if (console.console) console.startup_attr = console.attr = info.wAttributes;
}

std::uint8_t console_startup_attr() {
  return static_cast<std::uint8_t>(console.startup_attr & 0xFF);
}

namespace {
bool mono = false;
}  // namespace

void console_set_mono(bool on) { mono = on; }

void console_set_attr(std::uint8_t attr) {
  if (mono) return;
  interrupt_poll();
  if (!console.console) return;
  console_flush();  // text written so far keeps the attribute it was written in
  console.attr = attr;
  SetConsoleTextAttribute(console.out, attr);
}

void console_clear_eol() {
  interrupt_poll();
  if (!console.console) return;
  console_flush();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console.out, &info)) return;
  const SHORT width = info.dwSize.X;
  const COORD at = info.dwCursorPosition;
  if (at.X >= width) return;
  const DWORD cells = static_cast<DWORD>(width - at.X);
  DWORD done = 0;
  FillConsoleOutputCharacterA(console.out, ' ', cells, at, &done);
  FillConsoleOutputAttribute(console.out, console.attr, cells, at, &done);
}

void console_sink_write(const char* data, std::size_t n) { write_all(data, n); }

int console_sink_read_key() {
  return console.console_keys ? read_console_key(console.keys) : read_stream_byte(console.keys);
}

// The console is where the report and the key both are.
void console_ask_begin() { console_flush(); }
void console_ask_end() { console_flush(); }
