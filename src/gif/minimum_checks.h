#pragma once

#include "gif/check_options.h"
#include "gif/file_report.h"
#include "platform/dos_time.h"

// Zero minimums of colours, size and year take the file's own values.
void fill_default_minimums(const FileReport& r, CheckOptions& o);

// The six checks with their messages and log flags, the trim notice and the
// record's line end; the FailMask goes into r.fail_mask. False when the
// record could not be written to the log: nothing more is shown.
bool run_minimum_checks(FileReport& r, const CheckOptions& o);

inline unsigned file_year(const FileReport& r) {
  return dos_year(r.file_date);
}
