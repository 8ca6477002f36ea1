#pragma once

#include "gif/check_options.h"
#include "gif/failures.h"
#include "gif/file_report.h"
#include "gif/gif_stream.h"

// Walks every block from the stream's position to the end of the file:
// image descriptors (an "Interlaced" row each), extensions, data sub-blocks
// and trailers. Passes only when a trailer was seen.
Failure walk_blocks(GifStream& s, FileReport& r, const CheckOptions& o);
