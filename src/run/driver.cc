#include "run/driver.h"

#include <string>

#include "gif/exit_status.h"
#include "gif/file_report.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/workers.h"
#include "report/banner.h"
#include "report/console_rules.h"
#include "report/shown_name.h"
#include "run/files_ahead.h"
#include "run/name_source.h"
#include "run/parse_options.h"
#include "run/quit.h"
#include "run/run_outputs.h"

namespace {

// The run ends before anything is shown: the shell expanded a pattern, a
// tool passed several names, a long option is unknown or a minimum is no
// number.
int refuse(const Refusal& refusal) {
  std::string what = "Unknown option ";
  if (refusal.why == Refusal::Why::second_name) what = "Only one file name or pattern: ";
  if (refusal.why == Refusal::Why::bad_value) what = "Bad value in ";
  report_failure("\r\nERROR! " + what + outside(refusal.argument) + "!\r\n");
  return exit_status::cannot_open;
}

// Results on standard output: "-", or the file standard output writes to,
// which a second open would write over.
bool results_to_standard_output(const CheckOptions& o) {
  return o.results_enabled && file_is_standard_output(o.results_path.c_str());
}

// A source that found nothing to check: the run ends after telling why.
int not_opened(RunOutputs& outputs, const RunRequest& request, const NameSource& names,
               NameSource::Opened opened) {
  const std::string& typed = request.subject;
  if (opened == NameSource::Opened::unreadable_list) return outputs.list_failure(typed);
  if (opened == NameSource::Opened::unreadable_directory) {
    const std::string dir = names.shown_directory().empty() ? "." : names.shown_directory();
    return outputs
        .failure("\r\nERROR! Can't read directory " + outside(dir) + "!\r\n", dir, typed,
                 exit_status::cannot_open, "CAN'T READ DIRECTORY", true)
        .value_or(exit_status::cannot_open);
  }
  const std::string& shown = names.shown_pattern();
  if (const RunEnd failed =
          outputs.failure("\r\nERROR! " + outside(shown) + " not found!\r\n", shown, typed,
                          exit_status::not_found, "NOT FOUND", true))
    return *failed;
  show_usage(true);
  return exit_status::not_found;
}

// A list's name that names nothing: as a single-file run of the name says
// it, without the usage screen, and the run goes on.
RunEnd missing(RunOutputs& outputs, const FileReport& r) {
  const std::string shown = shown_name(r.open_path);
  return outputs.failure("\r\nERROR! " + outside(shown) + " not found!\r\n", shown, r.open_path,
                         exit_status::not_found, "NOT FOUND", false);
}

// Every file of the source in turn. A single-file run ends with its file's
// status; a batch with 0, unless an output or the list fails.
int check_all(RunOutputs& outputs, const RunRequest& request, NameSource& names, unsigned jobs) {
  if (const NameSource::Opened opened = names.open(); opened != NameSource::Opened::ready)
    return not_opened(outputs, request, names, opened);
  FilesAhead ahead(names, request.options, outputs.kept(), outputs.written(), jobs);
  for (;;) {
    int status = 0;
    FilesAhead::Turn& turn = ahead.next();
    FileReport& r = turn.r;
    switch (turn.next) {
      case NameSource::Next::end: return exit_status::passed;
      case NameSource::Next::unreadable_list: return outputs.list_failure(request.subject);
      case NameSource::Next::missing:
        if (const RunEnd ended = missing(outputs, r)) return *ended;
        names.checked(0);
        break;
      case NameSource::Next::file:
        if (const RunEnd ended =
                turn.inspected ? outputs.check_inspected(r, turn.held, turn.inspection, status)
                               : outputs.check(r, status))
          return *ended;
        names.checked(r.file_size);
        break;
    }
    if (!request.options.batch) return status;
    // The break check: a pending Ctrl-C is acted on between files.
    console_flush();
    interrupt_poll();
  }
}

// What the command line asks for, up to the status the run ends with.
int run_request(const RunRequest& request, RunOutputs& outputs) {
  switch (request.kind) {
    case RunRequest::Kind::usage: show_usage(false); return exit_status::passed;
    case RunRequest::Kind::help:
      show_usage(false);
      show_long_options();
      return exit_status::passed;
    case RunRequest::Kind::version: show_version(); return exit_status::passed;
    default: break;
  }
  // Its keys would be taken out of the list.
  if (request.kind == RunRequest::Kind::list && request.subject == "-")
    console_keys_not_from_standard_input();
  // Standard output holds the results: the report, which would go there,
  // goes to standard error. Told once, before anything is written.
  const bool results_on_standard_output = results_to_standard_output(request.options);
  if (results_on_standard_output) console_report_to_standard_error();
  console_set_mono(request.options.mono);
  if (request.refusal) return refuse(request.refusal);
  // A name or pattern the program cannot hold is refused before anything
  // is read.
  if (request.kind != RunRequest::Kind::list && request.subject.size() > max_path_length) {
    report_failure("\r\nERROR! " + outside(shown_name(request.subject)) + " is too long!\r\n");
    return exit_status::cannot_open;
  }
  if (!request.options.quiet) show_banner();
  if (const RunEnd failed = outputs.open(results_on_standard_output)) return *failed;
  // Only a batch has files to check side by side; --jobs=1 is one at a
  // time, with the platform's read-ahead.
  const CheckOptions& o = request.options;
  const unsigned jobs = !o.batch ? 1 : o.jobs != 0 ? o.jobs : processors_available();
  NameSource names(request, jobs == 1);
  return check_all(outputs, request, names, jobs);
}

}  // namespace

int run(int argc, const char* const* argv) {
  process_begin();
  arm_out_of_memory();
  console_open();
  const RunRequest request = parse_options(argc, argv);
  RunOutputs outputs(request.options);
  if (!interrupt_arm(on_break)) return outputs.finish(exit_status::cannot_open);
  return outputs.finish(run_request(request, outputs));
}
