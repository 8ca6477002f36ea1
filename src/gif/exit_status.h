// Every status the process ends with, for the scripts that read it. A file
// that passes its checks ends with its FailMask: the sum of the weights of
// the minimums it missed (1 width, 2 height, 4 colours, 8 size, 16 year,
// 32 the GifLite mark), or one of the relaxed codes.
#pragma once

namespace exit_status {
constexpr int passed = 0;                // also the usage screen, --help and --version
constexpr int invalid_gif = 250;         // any integrity failure
constexpr int relaxed_dimensions = 251;  // relaxed: width, height or colours
constexpr int relaxed_giflite = 252;     // relaxed: the GifLite mark
constexpr int output_failed = 253;       // the log or results file cannot be opened or written
constexpr int not_found = 254;           // no file matches
// A file cannot be opened for reading or cutting, the interrupt handler
// cannot be armed, the user quits, memory runs out, the pattern is too long.
constexpr int cannot_open = 255;
}  // namespace exit_status
