#pragma once

#include <cstddef>
#include <cstdint>

#include "gif/check_events.h"
#include "gif/check_hooks.h"
#include "gif/check_options.h"
#include "gif/failures.h"
#include "gif/file_report.h"
#include "gif/gif_stream.h"

// How one file's check ended.
struct CheckEnd {
  Failure failure = Failure::none;  // none: the file got through every stage
  int status = 0;                   // the status a single-file run of the file ends with
};

// Inspects the file at r.open_path (path, open_path and name set by the
// caller) through every stage, telling `events` what it finds as it goes
// and `hooks` when it opens and cuts the file. In single-file mode it stops
// at the first failure; in batch mode a refused cut still leads to the
// file's verdict.
CheckEnd check_file(FileReport& r, const CheckOptions& o, CheckEvents& events, CheckHooks& hooks);
// The same where nobody needs the hooks.
CheckEnd check_file(FileReport& r, const CheckOptions& o, CheckEvents& events);

// The check in two halves, for a batch that inspects files ahead of their
// turn: inspect_file runs every stage that only reads (the header up to the
// measure of the excess), and finish_check, at the file's turn, the cut and
// the verdict. `events` may be held between them (HeldEvents) and told at
// the turn; check_file is the two in a row.
struct Inspection {
  bool ended = false;  // the check ended in its reading stages, with `end`
  CheckEnd end;
};
Inspection inspect_file(FileReport& r, const CheckOptions& o, CheckEvents& events,
                        CheckHooks& hooks);
CheckEnd finish_check(FileReport& r, const CheckOptions& o, CheckEvents& events, CheckHooks& hooks,
                      const Inspection& inspected);

// Where the reading stages stood: the value of the header's last byte (the
// GifLite probe starts with it) and where the block walk began.
struct ReadMarks {
  int last_byte = 0;
  std::uint64_t walk_start = 0;
};

// The reading stages over the open stream: the header, the GifLite probe
// and the block walk, as the check makes them. A read that failed gives
// could_not_open. `marks`, where given, gets where they stood.
Failure read_stages(GifStream& s, FileReport& r, const CheckOptions& o, CheckEvents& events,
                    ReadMarks* marks = nullptr);

// The same over bytes in memory, read `buffer_size` bytes at a time; there is
// no file to cut, so with /t a cut is refused.
CheckEnd check_bytes(FileReport& r, const std::uint8_t* bytes, std::size_t size,
                     const CheckOptions& o, CheckEvents& events,
                     std::size_t buffer_size = stream_buffer_size);
