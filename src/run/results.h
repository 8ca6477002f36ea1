// The results file: one JSON object per line for each file a run inspects,
// and for the run's own failures, for scripts to read. Opened, refused and
// failed as the log is; each line reaches the file whole, in one write. A
// false return is an open or a write that failed: the caller ends the run.
#pragma once

#include <string>
#include <string_view>

#include "gif/check_options.h"
#include "gif/failures.h"
#include "gif/file_report.h"

// Opens `path` for appending, or takes standard output for it.
bool open_results(const std::string& path, bool to_standard_output);

// The line of a file whose check under `o` has ended with `failure` (none
// when it got through) and `status`, the status a single-file run of it
// ends with. Nothing while no results file is open.
bool results_file_line(const FileReport& r, const CheckOptions& o, Failure failure,
                       int status);

// The line of a failure of the run itself: the pattern that matched nothing
// ("path") or the log that cannot be opened or written ("log").
bool results_run_line(std::string_view key, std::string_view subject, int status,
                      std::string_view words);
