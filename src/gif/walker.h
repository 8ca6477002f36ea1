#pragma once

#include <cstdint>

#include "gif/check_events.h"
#include "gif/check_options.h"
#include "gif/failures.h"
#include "gif/file_report.h"
#include "gif/gif_stream.h"
#include "gif/lzw_check.h"
#include "gif/upload_gate.h"

class ImagesAhead;

// Walks every block from the stream's position to the end of the file:
// image descriptors, extensions, data sub-blocks and trailers, telling
// `events` the walk's turn, each image and, with --decode (`lzw`, the
// check's own), each image whose codes are not simply complete. Passes only
// when a trailer was seen. With `gate` it also counts what a decoder makes,
// holds it to the limits, looks for payloads in extensions, and ends at the
// first trailer unless the GIF is walked on past it (--after-trailer).
// With `ahead`, the images whose codes a worker checked are told from it.
Failure walk_blocks(GifStream& s, FileReport& r, const CheckOptions& o, LzwCheck* lzw,
                    CheckEvents& events, UploadGate* gate = nullptr, ImagesAhead* ahead = nullptr);

// The same for a walk that takes at most `most_images` images: false when
// it stopped before one more, with the stream where it stopped; else true,
// with how the walk ended in `f`.
bool walk_blocks_up_to(GifStream& s, FileReport& r, const CheckOptions& o, LzwCheck* lzw,
                       CheckEvents& events, std::uint64_t most_images, Failure& f,
                       UploadGate* gate = nullptr, ImagesAhead* ahead = nullptr);
