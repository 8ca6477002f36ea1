#pragma once

#include "gif/check_events.h"
#include "gif/check_options.h"
#include "gif/failures.h"
#include "gif/file_report.h"
#include "gif/gif_stream.h"
#include "gif/held_events.h"
#include "gif/lzw_check.h"
#include "gif/upload_gate.h"
#include "gif/walker.h"

// A block walk made on the probe's way, for the walk's turn: what it told,
// held for the check's listener, and how it ended.
struct WalkAhead {
  explicit WalkAhead(EventsKept kept) : events(kept) {}
  bool made = false;
  Failure failure = Failure::none;
  HeldEvents events;
};

// Looks at the first 0x21 byte after the header (starting with the byte the
// header read last) for a "GIFLITE" application extension, then puts the
// stream back where it was, and tells the answer. Where the scan would read
// far, the block walk (with `lzw` under --decode) is made on the way, into
// `ahead` (its images' codes told from `images` where they were checked
// side by side).
void probe_giflite(GifStream& s, FileReport& r, const CheckOptions& o, LzwCheck* lzw,
                   UploadGate* gate, int last_byte, WalkAhead& ahead, CheckEvents& events,
                   ImagesAhead* images = nullptr);
