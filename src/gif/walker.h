#pragma once

#include <vector>

#include "gif/check_options.h"
#include "gif/failures.h"
#include "gif/file_report.h"
#include "gif/gif_stream.h"

// A block walk made ahead of its turn (the GifLite probe's, so that a file is
// read once): its "Interlaced" rows and its result wait for the walk's turn.
// One per file, made by the file's check.
struct EarlyWalk {
  bool held = false;  // a walk was made and its turn has not come
  Failure failure = Failure::none;
  std::vector<bool> rows;
};

// Walks every block from the stream's position to the end of the file:
// image descriptors (an "Interlaced" row each), extensions, data sub-blocks
// and trailers. Passes only when a trailer was seen. When `early` holds a
// walk made ahead, it shows that walk's rows and gives its result instead,
// reading nothing.
Failure walk_blocks(GifStream& s, FileReport& r, const CheckOptions& o, EarlyWalk& early);
// The same where no walk can have been made ahead.
Failure walk_blocks(GifStream& s, FileReport& r, const CheckOptions& o);

// Walks now, for the walk's turn: the rows are kept in `early`, not shown.
// False when the walk is given up (more rows than it keeps), with `early`
// holding nothing and the stream where the walk stopped.
bool walk_ahead(GifStream& s, FileReport& r, EarlyWalk& early);
