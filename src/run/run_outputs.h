// The run's outputs and the report over them: the log, the results file
// and the console, made once and told of every file and every failure of
// the run itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gif/check_file.h"
#include "gif/check_options.h"
#include "gif/file_report.h"
#include "gif/held_events.h"
#include "report/check_report.h"
#include "report/log.h"
#include "report/results.h"
#include "run/run_end.h"

class RunOutputs {
 public:
  explicit RunOutputs(const CheckOptions& o) : o_(o), report_(o, log_, results_) {}

  // The outputs the user asked for (the results on standard output when
  // `results_on_standard_output`). The run's end when one cannot be had.
  RunEnd open(bool results_on_standard_output);

  // Checks the file `r` names and tells the outputs: `status` is what a
  // single-file run of it ends with. The run's end when the log or the
  // results file failed.
  RunEnd check(FileReport& r, int& status);
  // The same for a file inspected ahead of its turn into `held`: its events
  // are told now, and the rest of its check (the cut, the verdict) made.
  RunEnd check_inspected(FileReport& r, HeldEvents& held, const Inspection& inspected, int& status);
  // The files the run writes as it goes (the log, the results file), by
  // their identities.
  std::vector<FileIdentity> written() const;
  // What the report keeps of a file's events, for those held for it.
  EventsKept kept() const { return report_.kept(); }

  // A failure of the run itself (a pattern that matched nothing, a
  // directory that cannot be read, a list's name that names nothing): its
  // message, log line and results line, written out at once when the run
  // ends after it (`run_ends`), so that a results pipe that fails is told
  // first. The run's end when an output failed.
  RunEnd failure(const std::string& message, std::string_view subject, std::string_view typed,
                 int status, std::string_view words, bool run_ends);
  // A list of names that cannot be opened or read on: the run ends.
  int list_failure(const std::string& list_path);

  // The one way out of every run: the results lines still gathered for a
  // pipe are written (a failure ends the run as any results line that
  // cannot be written), and the terminal gets its colours back.
  int finish(int status);

 private:
  RunEnd file_told(const FileReport& r, const CheckEnd& end, int& status);
  int end_for_results(std::string_view verb);
  int end_for_log(std::string_view verb, std::string_view words);
  int end_for_log_write() { return end_for_log("write", "CAN'T WRITE LOG FILE"); }
  bool failure_line_written(std::string_view key, std::string_view subject, int status,
                            std::string_view words, bool run_ends);

  const CheckOptions& o_;
  Log log_;
  ResultsFile results_;
  CheckReport report_;
};
