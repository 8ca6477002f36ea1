// How everything reaches the console: PC attributes through set_attr (which
// does nothing in mono mode), report rows, failure reports, and text that
// comes from outside made harmless before it is shown.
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

extern TextAttr startup_attr;

// What the command line says of the console: no colours (mono mode) and no
// report rows (quiet mode). Set by the run driver once the options are read.
struct ConsoleRules {
  bool mono = false;
  bool quiet = false;
};
extern ConsoleRules console_rules;

void set_attr(TextAttr a);
void restore_attr();  // set_attr(startup_attr)

void console_text(std::string_view text);
void clear_to_eol();

// One row of the per-file report: CR LF, the label in green, the dot leader
// in light cyan, the value in yellow. Nothing in quiet mode.
void report_row(std::string_view label, std::string_view dots,
                std::string_view value);

// A failure: the message in white on red, the log line (when the log is open
// and one is given), a restore, a clear to end of line. Both texts are final:
// they are written as they are, never used as formats. False when the log
// line could not be written: nothing more is shown, and the caller ends
// the run for it.
bool report_failure(std::string_view console_msg, std::string_view log_msg = {});

// Appends text from outside (file names, the pattern, the log path) made
// harmless, one '?' for each byte that could drive a terminal or split a
// line: bytes below 0x20 and 0x7F, bytes of no well-formed UTF-8 sequence,
// and the sequences of C1 controls, line and paragraph separators and
// bidirectional controls. Any other UTF-8 text stays as it is.
void append_outside(std::string& out, std::string_view text);
std::string outside(std::string_view text);
