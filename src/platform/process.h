#pragma once

// Flushes the console and ends the process; the caller sees the low 8 bits.
[[noreturn]] void process_exit(int status);
