#include "run/run_outputs.h"

#include "gif/check_file.h"
#include "gif/exit_status.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/read_ahead.h"
#include "report/console_rules.h"
#include "report/failure_text.h"

// An output the user asked for cannot be had: the message in the failure
// colours, and the run ends with 253.
int RunOutputs::end_for_results(std::string_view verb) {
  report_output_failure(verb, "results file", o_.results_path);
  return exit_status::output_failed;
}

// The log's failure goes into the results file first, so that a script
// learns of it.
int RunOutputs::end_for_log(std::string_view verb, std::string_view words) {
  if (!failure_line_written("log", o_.log_path, exit_status::output_failed, words, true))
    return end_for_results("write");
  report_output_failure(verb, "log file", o_.log_path);
  return exit_status::output_failed;
}

RunEnd RunOutputs::open(bool results_on_standard_output) {
  // The results file first: it holds the line of a log that cannot be opened.
  if (o_.results_enabled && !results_.open(o_.results_path, results_on_standard_output))
    return end_for_results("open");
  if (!o_.log_enabled) return {};
  switch (log_.open(o_.log_path)) {
    case LogOpen::opened: return {};
    case LogOpen::cannot_open: return end_for_log("open", "CAN'T OPEN LOG FILE");
    case LogOpen::cannot_write: return end_for_log_write();
  }
  return {};
}

namespace {

// The run's part in a check: the read-ahead hears of the open, and the
// signals wait while a cut is made (after one whose times were lost, until
// that has been told).
struct RunHooks final : CheckHooks {
  void opened(FileHandle f, std::uint64_t size) override { read_ahead_opened(f, size); }
  void cut_begins() override { interrupt_hold(); }
  void cut_ended(bool times_lost) override {
    if (!times_lost) interrupt_release();
  }
};

}  // namespace

RunEnd RunOutputs::check(FileReport& r, int& status) {
  RunHooks hooks;
  report_.begin_file();
  return file_told(r, check_file(r, o_, report_, hooks), status);
}

RunEnd RunOutputs::check_inspected(FileReport& r, HeldEvents& held, const Inspection& inspected,
                                   int& status) {
  RunHooks hooks;
  report_.begin_file();
  held.replay(report_);
  return file_told(r, finish_check(r, o_, report_, hooks, inspected), status);
}

// The file's check is over: its results line, and the run's end when an
// output failed.
RunEnd RunOutputs::file_told(const FileReport& r, const CheckEnd& end, int& status) {
  if (report_.log_failed()) return end_for_log_write();
  if (!report_.end_file(r, end)) return end_for_results("write");
  if (end.failure == Failure::date_not_restored) {
    // A file cut without its times held the signals until this was told.
    console_flush();
    interrupt_release();
  }
  status = end.status;
  return {};
}

std::vector<FileIdentity> RunOutputs::written() const {
  std::vector<FileIdentity> files;
  FileIdentity id;
  if (log_.identity(id)) files.push_back(id);
  if (results_.identity(id)) files.push_back(id);
  return files;
}

bool RunOutputs::failure_line_written(std::string_view key, std::string_view subject, int status,
                                      std::string_view words, bool run_ends) {
  return results_.run_line(key, subject, status, words) && (!run_ends || results_.flush());
}

RunEnd RunOutputs::failure(const std::string& message, std::string_view subject,
                           std::string_view typed, int status, std::string_view words,
                           bool run_ends) {
  if (!report_failure(message, log_, failure_line(subject, words))) return end_for_log_write();
  if (!failure_line_written("path", typed, status, words, run_ends))
    return end_for_results("write");
  return {};
}

int RunOutputs::list_failure(const std::string& list_path) {
  constexpr std::string_view words = "CAN'T READ FILE LIST";
  const std::string message = "\r\nERROR! Can't read file list " + outside(list_path) + "!\r\n";
  if (!report_failure(message, log_, failure_line(list_path, words))) return end_for_log_write();
  if (!failure_line_written("list", list_path, exit_status::cannot_open, words, true))
    return end_for_results("write");
  return exit_status::cannot_open;
}

int RunOutputs::finish(int status) {
  if (!results_.flush()) status = end_for_results("write");
  restore_attr();
  return status;
}
