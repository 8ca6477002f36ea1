#pragma once

// Restores the start-up attribute, closes the GIF file if one is open and
// ends the process with the low 8 bits of `status`.
[[noreturn]] void quit(int status);

// The interrupt key's handler: asks "Really Quit (y/n)? ".
void on_break();
