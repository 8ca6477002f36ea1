// The text console the report is shown on: PC text attributes, text written
// at the cursor with CR and LF taken literally, clear to end of line, and one
// key read with echo. Output is buffered; it is flushed before a key is read,
// by console_flush and before the process ends.
#pragma once

#include <cstdint>
#include <string_view>

// Picks the sink (the controlling terminal, else standard output) and decides
// whether colours and line clearing are written. Called once, first thing.
void console_open();

// The report goes to standard error instead, which the escape sequences
// (Windows: the console's colours) are then judged on: standard output
// holds the results. Windows: a report shown on the console stays there.
void console_report_to_standard_error();

// Standard input holds the run's own data (the list of names): the
// interrupt question never reads a key from it. Where the key would come
// from there (no controlling terminal, no console), none can come, which
// counts as yes.
void console_keys_not_from_standard_input();

// The attribute in effect when the program started.
std::uint8_t console_startup_attr();

// Makes `attr` the attribute of every later write and clear.
void console_set_attr(std::uint8_t attr);

// Mono mode: while on, no attribute is ever set (console_set_attr does
// nothing), whatever the console could show.
void console_set_mono(bool on);

void console_write(std::string_view text);

// Blanks from the cursor to the end of its line, in the current attribute;
// the cursor does not move.
void console_clear_eol();

// Waits for one key and writes it back at the cursor. Returns the byte read,
// or -1 when no key can ever come (input ended or failed).
int console_read_key_echo();

void console_flush();

// The question to the person at the keyboard. From console_ask_begin to
// console_ask_end, writes, attributes and a key's echo go where the key is
// read: the controlling terminal when there is one, whatever the report's
// sink. The report written so far is flushed first, so the question comes
// after the rows it interrupts. console_ask_end gives that terminal its own
// colours back when the report goes on elsewhere.
void console_ask_begin();
void console_ask_end();
