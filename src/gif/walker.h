#pragma once

#include <vector>

#include "gif/check_events.h"
#include "gif/check_options.h"
#include "gif/lzw_check.h"
#include "gif/failures.h"
#include "gif/file_report.h"
#include "gif/gif_stream.h"

// A block walk made ahead of its turn (the GifLite probe's, so that a file is
// read once): the images it saw and its result wait for the walk's turn.
// One per file, made by the file's check.
struct EarlyWalk {
  bool held = false;  // a walk was made and its turn has not come
  Failure failure = Failure::none;
  std::vector<bool> rows;
  // With --decode, the images whose data was not simply complete.
  struct ImageData {
    std::uint64_t image;
    LzwResult result;
  };
  std::vector<ImageData> image_data;
};

// Walks every block from the stream's position to the end of the file:
// image descriptors (each told), extensions, data sub-blocks and trailers,
// with --decode each image's codes too. Passes only when a trailer was
// seen. When `early` holds a walk made ahead, it tells that walk's images
// and gives its result instead, reading nothing.
Failure walk_blocks(GifStream& s, FileReport& r, const CheckOptions& o, CheckEvents& events,
                    EarlyWalk& early);
// The same where no walk can have been made ahead.
Failure walk_blocks(GifStream& s, FileReport& r, const CheckOptions& o, CheckEvents& events);

// Walks now, for the walk's turn: the images are kept in `early`, not told.
// False when the walk is given up (more images than it keeps), with `early`
// holding nothing and the stream where the walk stopped.
bool walk_ahead(GifStream& s, FileReport& r, const CheckOptions& o, EarlyWalk& early);
