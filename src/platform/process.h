#pragma once

// Called first thing, before anything is written. POSIX: a file size limit
// (ulimit -f, which batch systems set) makes a write that passes it fail, as
// a full disk does, instead of ending the process.
void process_begin();

// Flushes the console and ends the process; the caller sees the low 8 bits.
[[noreturn]] void process_exit(int status);
