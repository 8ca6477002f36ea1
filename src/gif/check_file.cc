#include "gif/check_file.h"

#include <cstdio>

#include "gif/exit_status.h"
#include "gif/giflite_probe.h"
#include "gif/header.h"
#include "gif/minimum_checks.h"
#include "gif/trailing.h"
#include "gif/walker.h"
#include "platform/read_ahead.h"
#include "report/console_rules.h"

FileReport file_report;

void reset_facts(FileReport& r) {
  r.file_size = 0;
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

// Ends the file's check after a failure: the stream is closed and the
// failure reported (integrity failures only outside quiet mode).
CheckEnd end_with(Failure f, const FileReport& r, const CheckOptions& o) {
  close_stream(gif_stream);
  const bool integrity = is_integrity_failure(f);
  CheckEnd end{f, integrity ? exit_status::invalid_gif : exit_status::cannot_open};
  if (!integrity || !o.quiet)
    end.log_failed = !report_failure(failure_message(f, r.path), failure_log_line(f, r.path));
  return end;
}

}  // namespace

CheckEnd check_file(FileReport& r, CheckOptions& o) {
  reset_facts(r);

  if (!r.regular_file || r.path.size() > max_path_length ||
      !open_stream(gif_stream, r.open_path.c_str()))
    return end_with(Failure::could_not_open, r, o);
  // The times are taken before any byte is read, so a cut can give back
  // exactly what the file had.
  file_stamp(gif_stream.file, r.stamp);
  if (!file_identity(gif_stream.file, r.found)) return end_with(Failure::could_not_open, r, o);
  // The file as it is now, not as the search listed it before the run
  // began: a batch checks it as a single-file run of it would.
  r.file_size = r.found.size;
  read_ahead_sequential(gif_stream.file, r.found.size);

  // A read that failed ends the check as a file that cannot be read, never
  // as the end of the file that the stages took it for.
  int last_byte = 0;
  Failure f = read_header(gif_stream, r, o, last_byte);
  if (gif_stream.read_failed) return end_with(Failure::could_not_open, r, o);
  if (f != Failure::none) return end_with(f, r, o);
  // The probe may make the block walk on its way; the walk's turn then shows
  // what it found.
  EarlyWalk early;
  if (o.giflite_check) probe_giflite(gif_stream, r, o, last_byte, early);
  if (gif_stream.read_failed) return end_with(Failure::could_not_open, r, o);
  if (!o.skip_integrity) {
    f = walk_blocks(gif_stream, r, o, early);
    if (gif_stream.read_failed) return end_with(Failure::could_not_open, r, o);
    if (f != Failure::none) return end_with(f, r, o);
  }

  f = measure_and_trim(gif_stream, r, o);
  if (f == Failure::could_not_open) return end_with(f, r, o);
  // A refused cut is reported as a file that cannot be opened for update;
  // a batch run goes on to the file's record, without the cut.
  CheckEnd end;
  if (f == Failure::could_not_open_update) {
    end = end_with(f, r, o);
    if (!o.batch || end.log_failed) return end;
  }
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
  end.log_failed = !run_minimum_checks(r, o);
  // A cut whose times could not be given back is told after its record.
  if (f == Failure::date_not_restored && !end.log_failed) return end_with(f, r, o);
  if (end.failure == Failure::none) end.status = r.fail_mask;
  return end;
}
