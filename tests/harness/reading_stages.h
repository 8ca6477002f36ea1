// Runs the reading stages of check_file (header, GifLite probe, block walk)
// over bytes in a temporary file or in memory, in quiet mode, for the unit
// tests of those stages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gif/check_options.h"
#include "gif/failures.h"
#include "gif/file_report.h"
#include "gif/giflite_probe.h"
#include "gif/header.h"
#include "gif/walker.h"
#include "harness/fixture.h"
#include "report/console_rules.h"

struct StageResult {
  Failure failure = Failure::none;
  FileReport report;
  CheckOptions options;
  int last_byte = 0;
  std::uint64_t walk_start = 0;  // where the walk began
  std::uint64_t walk_end = 0;    // where the stream stood after it
  std::uint64_t bytes_read = 0;  // of the source, over every stage
};

// The stages over the open stream `s`, which they leave closed.
inline StageResult run_reading_stages_on(GifStream& s, std::uint64_t size, CheckOptions o) {
  o.quiet = true;
  console_rules.quiet = true;  // no report rows
  StageResult out;
  FileReport& r = out.report;
  r.name = "T.GIF";
  r.file_size = size;
  out.failure = read_header(s, r, o, out.last_byte);
  if (out.failure == Failure::none) {
    EarlyWalk early;
    if (o.giflite_check) probe_giflite(s, r, o, out.last_byte, early);
    out.walk_start = stream_tell(s);
    if (!o.skip_integrity) out.failure = walk_blocks(s, r, o, early);
  }
  out.walk_end = stream_tell(s);
  out.bytes_read = s.bytes_read;
  close_stream(s);
  out.options = o;
  return out;
}

inline StageResult run_reading_stages(const std::string& bytes, CheckOptions o = {}) {
  TempDir dir;
  std::string path = dir.file("t.gif");
  write_file(path, bytes);
  GifStream s;
  if (!open_stream(s, path.c_str())) {
    StageResult out;
    out.failure = Failure::could_not_open;
    return out;
  }
  return run_reading_stages_on(s, bytes.size(), o);
}

// The same over the bytes in memory, read `piece` bytes at a time.
inline StageResult run_reading_stages_in_pieces(const std::string& bytes, std::size_t piece,
                                                CheckOptions o = {}) {
  // No byte after the last for a read past the end to find.
  const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  GifStream s;
  open_memory(s, copy.data(), copy.size(), piece);
  return run_reading_stages_on(s, bytes.size(), o);
}
