#pragma once

#include <cstddef>
#include <cstdint>

#include "gif/file_report.h"
#include "gif/gif_stream.h"
#include "run/check_options.h"

// The offset of the last byte `value` in p[0..n) or -1; a word at a time.
std::int64_t find_last_byte(const std::uint8_t* p, std::size_t n,
                            std::uint8_t value);

// The file's length up to and including its last ';', or `size` when it has
// none: read backwards in large blocks.
std::uint64_t kept_length(FileHandle f, std::uint64_t size);

// Measures the bytes after the last trailer into image_size and, with the
// trim option, cuts them off in place, keeping the file's times. Closes the
// stream. A failed reopen for update is reported here (and ends a
// single-file run with status 255).
void measure_and_trim(GifStream& s, FileReport& r, const CheckOptions& o);
