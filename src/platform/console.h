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

// The attribute in effect when the program started.
std::uint8_t console_startup_attr();

// Makes `attr` the attribute of every later write and clear.
void console_set_attr(std::uint8_t attr);

void console_write(std::string_view text);

// Blanks from the cursor to the end of its line, in the current attribute;
// the cursor does not move.
void console_clear_eol();

// Waits for one key and writes it back at the cursor. Returns the byte read,
// or -1 when no key can ever come (input ended or failed).
int console_read_key_echo();

void console_flush();
