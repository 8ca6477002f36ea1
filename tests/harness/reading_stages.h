// Runs the reading stages of a check (header, GifLite probe, block walk)
// over bytes in a temporary file or in memory, for the unit tests of those
// stages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gif/check_file.h"
#include "gif/check_options.h"
#include "gif/failures.h"
#include "gif/file_report.h"
#include "harness/fixture.h"
#include "harness/recorded_events.h"

struct StageResult {
  Failure failure = Failure::none;
  FileReport report;
  std::vector<bool> rows;         // interlaced, one per image
  std::vector<std::string> told;  // every event, in order (RecordedEvents::told)
  std::uint64_t counted = 0;      // images told by their number only
  int last_byte = 0;
  std::uint64_t walk_start = 0;  // where the walk began
  std::uint64_t walk_end = 0;    // where the stream stood after it
  std::uint64_t bytes_read = 0;  // of the source, over every stage
};

// The stages over the open stream `s`, which they leave closed, told to a
// listener that keeps what `kept` says.
inline StageResult run_reading_stages_on(GifStream& s, std::uint64_t size, const CheckOptions& o,
                                         const EventsKept& kept = {}) {
  StageResult out;
  FileReport& r = out.report;
  r.name = "T.GIF";
  r.file_size = size;
  RecordedEvents events;
  events.keeps = kept;
  ReadMarks marks;
  out.failure = read_stages(s, r, o, events, &marks);
  out.rows = events.rows;
  out.told = events.told;
  out.counted = events.counted;
  out.last_byte = marks.last_byte;
  out.walk_start = marks.walk_start;
  out.walk_end = stream_tell(s);
  out.bytes_read = s.bytes_read;
  close_stream(s);
  return out;
}

inline StageResult run_reading_stages(const std::string& bytes, const CheckOptions& o = {},
                                      const EventsKept& kept = {}) {
  TempDir dir;
  std::string path = dir.file("t.gif");
  write_file(path, bytes);
  GifStream s;
  if (!open_stream(s, path.c_str())) {
    StageResult out;
    out.failure = Failure::could_not_open;
    return out;
  }
  return run_reading_stages_on(s, bytes.size(), o, kept);
}

// The same over the bytes in memory, read `piece` bytes at a time.
inline StageResult run_reading_stages_in_pieces(const std::string& bytes, std::size_t piece,
                                                const CheckOptions& o = {}) {
  // No byte after the last for a read past the end to find.
  const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  GifStream s;
  open_memory(s, copy.data(), copy.size(), piece);
  return run_reading_stages_on(s, bytes.size(), o);
}
