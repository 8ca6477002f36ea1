#pragma once

#include "gif/check_events.h"
#include "gif/failures.h"
#include "gif/file_report.h"
#include "gif/gif_stream.h"

// The first stage: the signature and the logical screen descriptor, then the
// global colour table passed over. Leaves in `last_byte` the value of the
// byte read last (the GifLite probe starts its scan with it).
Failure read_header(GifStream& s, FileReport& r, CheckEvents& events, int& last_byte);
