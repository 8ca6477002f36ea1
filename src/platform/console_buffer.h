// What the POSIX and the Windows consoles share: the output buffer, and the
// key written back after it is read. For console_posix.cc and
// console_win32.cc only; the rest of the program uses console.h.
#pragma once

#include <cstddef>

// Given by each system's console.

// Writes all of `data` where output goes now (the report's sink, or the
// question's while a question is asked); a sink that is gone loses it.
void console_sink_write(const char* data, std::size_t n);
// Waits for one key where keys are read: the byte, or -1 when none can come.
int console_sink_read_key();

// Given by console_buffer.cc.

// Buffers `data` for the sink; a piece the buffer cannot hold goes out at
// once, after what was buffered before it.
void console_put(const char* data, std::size_t n);
