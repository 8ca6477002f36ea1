// For the other POSIX platform files: the lines gathered for a pipe (see
// file_gather_lines) are written out where the program is about to wait,
// and where it ends.
#pragma once

#include <cstddef>

#include "platform/file.h"

// file_write's part: true when `f` is the file whose lines are gathered,
// and `ok` then tells whether the lines are taken (a failed write, now or
// since the last call, makes it false).
bool gathered_write(FileHandle f, const char* data, std::size_t n, bool& ok);

// Writes what is gathered; a failure is kept for the next gathered_write or
// file_flush. Before the program waits for input, and at its end.
void gathered_write_out();
// The same only once the oldest gathered line has waited its time: before a
// read, which may be a long one.
void gathered_write_out_if_due();
// From a handler of a signal that ends the run: what is gathered, or the
// rest of what the program's own thread was writing, as long as the reader
// keeps taking bytes, giving up a tenth of a second after it stops.
// Async-signal-safe.
void gathered_write_out_at_signal();
// file_close's part: what is gathered for `f` is written, and nothing more
// is gathered.
void gathered_close(FileHandle f);
