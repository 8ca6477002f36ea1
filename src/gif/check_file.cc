#include "gif/check_file.h"

#include <cstdio>

#include "gif/failures.h"
#include "gif/file_report.h"
#include "gif/giflite_probe.h"
#include "gif/header.h"
#include "gif/minimum_checks.h"
#include "gif/trailing.h"
#include "gif/walker.h"
#include "platform/read_ahead.h"
#include "report/console_rules.h"
#include "report/results.h"
#include "run/check_options.h"
#include "run/quit.h"

FileReport file_report;

void reset_facts(FileReport& r) {
  r.stamp = FileStamp{};
  r.file_date = r.file_time = 0;
  r.signature[0] = '\0';
  r.width = r.height = r.colors = 0;
  r.global_map = r.interlaced = r.giflite = r.trimmed = false;
  r.image_size = 0;
  r.fail_mask = 0;
  r.checked = false;
  r.fail_flags = 0;
  r.interlaced_rows.clear();
}

namespace {

constexpr int status_invalid = 250;
constexpr int status_cannot_open = 255;
constexpr std::size_t max_path = 179;

// Ends the file's check after a failure: the stream is closed, the failure
// reported (integrity failures only outside quiet mode), and the run goes on
// (batch mode) or ends with the failure's status.
void end_with(Failure f) {
  FileReport& r = file_report;
  close_stream(gif_stream);
  bool integrity = is_integrity_failure(f);
  if (!integrity || !options.quiet)
    report_failure(failure_message(f, r.path), failure_log_line(f, r.path));
  const int status = integrity ? status_invalid : status_cannot_open;
  // After a refused cut a batch run goes on to the file's record, and its
  // results line waits for it.
  if (options.batch && f == Failure::could_not_open_update) return;
  results_file_line(r, f, status);
  if (!options.batch) quit(status);
}

}  // namespace

void check_file() {
  FileReport& r = file_report;
  CheckOptions& o = options;
  reset_facts(r);

  if (r.path.size() > max_path || !open_stream(gif_stream, r.open_path.c_str()))
    return end_with(Failure::could_not_open);
  // The times are taken before any byte is read, so a cut can give back
  // exactly what the file had.
  file_stamp(gif_stream.file, r.stamp);
  if (!file_identity(gif_stream.file, r.found)) return end_with(Failure::could_not_open);
  read_ahead_sequential(gif_stream.file, r.found.size);

  // A read that failed ends the check as a file that cannot be read, never
  // as the end of the file that the stages took it for.
  int last_byte = 0;
  Failure f = read_header(gif_stream, r, o, last_byte);
  if (gif_stream.read_failed) return end_with(Failure::could_not_open);
  if (f != Failure::none) return end_with(f);
  // The probe may make the block walk on its way; the walk's turn then shows
  // what it found.
  EarlyWalk early;
  if (o.giflite_check) probe_giflite(gif_stream, r, last_byte, early);
  if (gif_stream.read_failed) return end_with(Failure::could_not_open);
  if (!o.skip_integrity) {
    f = walk_blocks(gif_stream, r, early);
    if (gif_stream.read_failed) return end_with(Failure::could_not_open);
    if (f != Failure::none) return end_with(f);
  }

  f = measure_and_trim(gif_stream, r, o);
  if (f == Failure::could_not_open) return end_with(f);
  // A refused cut is reported as a file that cannot be opened for update;
  // a batch run goes on to the file's record, without the cut.
  const bool cut_refused = f == Failure::could_not_open_update;
  if (cut_refused) end_with(f);
  fill_default_minimums(r, o);
  if (!o.quiet) {
    char size[24];
    std::snprintf(size, sizeof size, "%llu",
                  static_cast<unsigned long long>(r.image_size));
    report_row("image size", ".......", size);
    console_text("\r\n");
    restore_attr();
    clear_to_eol();
  }
  std::uint16_t mask = run_minimum_checks(r, o);
  if (cut_refused)
    results_file_line(r, f, status_cannot_open);
  else
    results_file_line(r, Failure::none, mask);
  if (!o.batch) quit(mask);
}
