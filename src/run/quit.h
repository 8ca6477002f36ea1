#pragma once

// Restores the start-up attribute and ends the process with the low 8 bits
// of `status`: for the interrupt question and memory that runs out, which
// end the run from wherever it is.
[[noreturn]] void quit(int status);

// The interrupt key's handler: asks "Really Quit (y/n)? ".
void on_break();

// From here on, memory that cannot be had ends the run with a message in the
// failure colours and status 255 instead of an abort.
void arm_out_of_memory();
