// The pipe that a signal that ends the run still writes to on its way out
// (see file_write_at_signal in file.h): the writes of the program's own
// thread to it, and the handler's. For file_posix.cc and interrupt_posix.cc.
#pragma once

#include <cstddef>

// The pipe is `fd` (-1: none), a socket when `socket`; what was set for an
// earlier one is dropped.
void last_bytes_pipe(int fd, bool socket);

// What the handler writes while the program's own thread writes nothing:
// `n` bytes at `data`, which stay in place until the next call or the next
// last_bytes_write. A call with the same `data` only moves the end, at once.
void last_bytes_set(const char* data, std::size_t n);

// The program's own thread writes `n` bytes at `p` to the pipe, in parts its
// reader takes whole. The ending signals are let in only while it waits for
// room, so that their handler finds exactly what is not yet written and
// writes that, never a part twice. The bytes last_bytes_set gave are these
// or come before them: none are left when it returns. False when a write
// failed.
bool last_bytes_write(const char* p, std::size_t n);

// From the handler of a signal that ends the run: the rest of the write
// under way, else the bytes set, as long as the reader keeps taking bytes,
// giving up a tenth of a second after it stops. Async-signal-safe.
void last_bytes_at_signal();
