// Runs the reading stages of check_file over bytes in a temporary file, in
// quiet mode, for the unit tests of those stages.
#pragma once

#include <string>

#include "gif/failures.h"
#include "gif/file_report.h"
#include "gif/giflite_probe.h"
#include "gif/header.h"
#include "gif/walker.h"
#include "harness/fixture.h"
#include "gif/check_options.h"
#include "report/console_rules.h"

struct StageResult {
  Failure failure = Failure::none;
  FileReport report;
  CheckOptions options;
  int last_byte = 0;
  std::uint64_t walk_start = 0;  // where the walk began
};

inline StageResult run_reading_stages(const std::string& bytes,
                                      CheckOptions o = {}) {
  TempDir dir;
  std::string path = dir.file("t.gif");
  write_file(path, bytes);
  o.quiet = true;
  console_rules.quiet = true;  // no report rows
  StageResult out;
  FileReport& r = out.report;
  r.name = "T.GIF";
  r.file_size = bytes.size();
  GifStream s;
  if (!open_stream(s, path.c_str())) {
    out.failure = Failure::could_not_open;
    return out;
  }
  out.failure = read_header(s, r, o, out.last_byte);
  if (out.failure == Failure::none) {
    EarlyWalk early;
    if (o.giflite_check) probe_giflite(s, r, o, out.last_byte, early);
    out.walk_start = stream_tell(s);
    if (!o.skip_integrity) out.failure = walk_blocks(s, r, o, early);
  }
  close_stream(s);
  out.options = o;
  return out;
}
