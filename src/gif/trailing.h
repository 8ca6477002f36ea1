#pragma once

#include <cstddef>
#include <cstdint>

#include "gif/check_hooks.h"
#include "gif/check_options.h"
#include "gif/failures.h"
#include "gif/file_report.h"
#include "gif/gif_stream.h"

// The offset of the last byte `value` in p[0..n) or -1; a word at a time.
std::int64_t find_last_byte(const std::uint8_t* p, std::size_t n, std::uint8_t value);

// The length of the stream's source up to and including its last ';' into
// `kept`, or `size` when it has none: read backwards a buffer at a time,
// through the stream's buffer. False when a read fails.
bool kept_length(GifStream& s, std::uint64_t size, std::uint64_t& kept);

// Measures the bytes after the last trailer into image_size and, with the
// trim option, cuts them off in place, keeping the file's times, with
// `hooks` told when the cut begins and ends. Closes the stream. Returns
// could_not_open when a read failed (nothing is measured or cut),
// could_not_open_update when the cut was refused or failed (the file keeps
// its bytes and times), date_not_restored when the cut was made but the
// times could not be given back, else none.
Failure measure_and_trim(GifStream& s, FileReport& r, const CheckOptions& o, CheckHooks& hooks);

// The two halves of it: the measure, which only reads (and closes the
// stream), and the cut of r.image_size bytes, which a batch may make later
// than the measure, at the file's turn: the cut checks the file is still as
// it was inspected.
Failure measure_excess(GifStream& s, FileReport& r, const CheckOptions& o);
Failure trim_excess(FileReport& r, const CheckOptions& o, CheckHooks& hooks);
