#pragma once

#include "gif/check_options.h"
#include "gif/failures.h"
#include "gif/file_report.h"

// How one file's check ended.
struct CheckEnd {
  Failure failure = Failure::none;  // none: the file got through every stage
  int status = 0;  // the status a single-file run of the file ends with
  // A log line could not be written: the check stopped there, and the run
  // must end for it before anything more is shown.
  bool log_failed = false;
};

// Inspects the file of `r` (path, open_path and name set by the caller)
// through every stage, showing and logging as it goes; its size is the one
// the file has when it is opened. Zero
// minimums of `o` take the file's own values. In single-file mode it stops
// at the first failure; in batch mode a refused cut still leads to the
// file's record.
CheckEnd check_file(FileReport& r, CheckOptions& o);
