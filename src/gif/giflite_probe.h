#pragma once

#include "gif/check_events.h"
#include "gif/check_options.h"
#include "gif/file_report.h"
#include "gif/gif_stream.h"
#include "gif/walker.h"

// Looks at the first 0x21 byte after the header (starting with the byte the
// header read last) for a "GIFLITE" application extension, then puts the
// stream back where it was, and tells the answer. Where the scan would read
// far, the block walk is made on the way (kept in `early` for its turn).
void probe_giflite(GifStream& s, FileReport& r, const CheckOptions& o, int last_byte,
                   EarlyWalk& early, CheckEvents& events);
