// How everything reaches the console: PC attributes through set_attr, report
// rows, failure reports, and text that comes from outside made harmless
// before it is shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using TextAttr = std::uint8_t;

// The colours the program uses.
namespace attr {
constexpr TextAttr green = 2;
constexpr TextAttr light_blue = 9;
constexpr TextAttr light_green = 10;
constexpr TextAttr light_cyan = 11;
constexpr TextAttr light_red = 12;
constexpr TextAttr light_magenta = 13;
constexpr TextAttr yellow = 14;
constexpr TextAttr white = 15;
constexpr TextAttr banner = 27;   // light cyan on blue
constexpr TextAttr failure = 79;  // white on red
}  // namespace attr

// Nothing in mono mode (platform/console.h: console_set_mono).
void set_attr(TextAttr a);
void restore_attr();  // set_attr of the attribute the program started with

void console_text(std::string_view text);
void clear_to_eol();

// One row of the per-file report: CR LF, the label in green, the dot leader
// in light cyan, the value in yellow.
void report_row(std::string_view label, std::string_view dots, std::string_view value);

// A failure: the message in white on red, a restore, a clear to end of line.
// The text is final: written as it is, never used as a format.
void report_failure(std::string_view console_msg);
// The same with its line in `log` (when the log is open) between the message
// and the restore. False when the line could not be written: nothing more
// is shown, and the caller ends the run for it.
class Log;
bool report_failure(std::string_view console_msg, Log& log, std::string_view log_line);

// Appends text from outside (file names, the pattern, the log path) made
// harmless, one '?' for each byte that could drive a terminal or split a
// line: bytes below 0x20 and 0x7F, bytes of no well-formed UTF-8 sequence,
// and the sequences of C1 controls, line and paragraph separators and
// bidirectional controls. Any other UTF-8 text stays as it is.
void append_outside(std::string& out, std::string_view text);
std::string outside(std::string_view text);
