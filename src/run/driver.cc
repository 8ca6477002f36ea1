#include "run/driver.h"

#include <cstring>
#include <string>

#include "gif/check_file.h"
#include "gif/exit_status.h"
#include "gif/file_report.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/read_ahead.h"
#include "report/banner.h"
#include "report/console_rules.h"
#include "report/log.h"
#include "run/options.h"
#include "run/parse_options.h"
#include "run/quit.h"
#include "run/results.h"

namespace {

std::string file_pattern;  // argument 1 with a..z upper-cased
std::string dir_prefix;    // its directory part, as shown
std::string open_prefix;   // the directory part as typed, as opened

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}

// An output the user asked for cannot be had: the message in the failure
// colours, and the run ends with 253.
[[noreturn]] void end_for_results(std::string_view verb) {
  report_output_failure(verb, "results file", options.results_path);
  quit(exit_status::output_failed);
}

// The log's failure goes into the results file first, so that a script
// learns of it.
[[noreturn]] void end_for_log(std::string_view verb, std::string_view words) {
  if (!results_run_line("log", options.log_path, exit_status::output_failed, words))
    end_for_results("write");
  report_output_failure(verb, "log file", options.log_path);
  quit(exit_status::output_failed);
}

[[noreturn]] void end_for_log_write() { end_for_log("write", "CAN'T WRITE LOG FILE"); }

// Results on standard output: "-", or the file standard output writes to,
// which a second open would write over.
bool results_to_standard_output() {
  return options.results_enabled && file_is_standard_output(options.results_path.c_str());
}

void open_outputs() {
  // The results file first: it holds the line of a log that cannot be opened.
  if (options.results_enabled &&
      !open_results(options.results_path, results_to_standard_output()))
    end_for_results("open");
  if (!options.log_enabled) return;
  switch (open_log(options.log_path)) {
    case LogOpen::opened: return;
    case LogOpen::cannot_open: end_for_log("open", "CAN'T OPEN LOG FILE");
    case LogOpen::cannot_write: end_for_log_write();
  }
}

}  // namespace

std::size_t directory_part_length(const char* pattern) {
  const char* slash = std::strrchr(pattern, '/');
  const char* back = std::strrchr(pattern, '\\');
  const char* last = slash > back ? slash : back;
  if (last) return std::size_t(last - pattern) + 1;
  // "C:*.GIF" searches drive C: the found names open behind "C:" too.
  const bool letter = (pattern[0] >= 'A' && pattern[0] <= 'Z') ||
                      (pattern[0] >= 'a' && pattern[0] <= 'z');
  if (platform_has_drive_letters() && letter && pattern[1] == ':') return 2;
  return 0;
}

namespace {

// A name that exists is that one entry, whatever it holds ('*', '?', a
// leading '.' or '-'): an uploader chose it. A path that ends in '/' names
// a directory's contents, so it stays a pattern.
EntryKind exact_entry(const char* typed) {
  if (!platform_takes_names_literally()) return EntryKind::none;
  const std::size_t n = std::strlen(typed);
  if (n == 0 || typed[n - 1] == '/') return EntryKind::none;
  return dir_search_entry(typed);
}

// The run ends before anything is shown: the shell expanded a pattern, a
// tool passed several names, or a long option is unknown.
[[noreturn]] void refuse(const Refusal& refusal) {
  const std::string what = refusal.why == Refusal::Why::second_name
                               ? "Only one file name or pattern: "
                               : "Unknown option ";
  report_failure("\r\nERROR! " + what + outside(refusal.argument) + "!\r\n");
  quit(exit_status::cannot_open);
}

// One file's check and its results line; the status a single-file run of
// it ends with.
int check_one(FileReport& r) {
  const CheckEnd end = check_file(r, options);
  if (end.log_failed) end_for_log_write();
  if (!results_file_line(r, options, end.failure, end.status)) end_for_results("write");
  if (end.failure == Failure::date_not_restored) {
    // A file cut without its times held the signals until this was told.
    console_flush();
    interrupt_release();
  }
  return end.status;
}

}  // namespace

int run(int argc, const char* const* argv) {
  process_begin();
  arm_out_of_memory();
  console_open();
  startup_attr = console_startup_attr();
  if (!interrupt_arm(on_break)) quit(exit_status::cannot_open);
  if (argc < 2) {
    show_usage(false);
    quit(exit_status::passed);
  }
  const char* typed = argv[1];
  const EntryKind exact = exact_entry(typed);
  const bool named_exactly = exact != EntryKind::none;
  if (!named_exactly && platform_takes_help_and_version()) {
    // Exactly so, and only when no file has that name.
    if (std::strcmp(typed, "--help") == 0) {
      show_usage(false);
      show_long_options();
      quit(exit_status::passed);
    }
    if (std::strcmp(typed, "--version") == 0) {
      show_version();
      quit(exit_status::passed);
    }
  }

  file_pattern = upper(typed);
  // An exact name's directory part ends at its last '/': a '\\' is part of
  // a name here.
  const char* last_slash = std::strrchr(typed, '/');
  std::size_t dir_length = !named_exactly ? directory_part_length(typed)
                           : last_slash    ? std::size_t(last_slash - typed) + 1
                                           : 0;
  dir_prefix = file_pattern.substr(0, dir_length);
  open_prefix.assign(typed, dir_length);
  if (!named_exactly)
    for (char& c : open_prefix)
      if (c == '\\') c = '/';

  const Refusal refusal = parse_options(argc, argv, options);
  // Standard output holds the results: the report, which would go there,
  // goes to standard error.
  if (results_to_standard_output()) console_report_to_standard_error();
  console_rules = {options.mono, options.quiet};
  if (refusal) refuse(refusal);
  const OptionSnapshot snapshot = take_snapshot(options);

  // A pattern the program cannot hold is refused before anything is read.
  if (file_pattern.size() > max_path_length) {
    report_failure("\r\nERROR! " + outside(file_pattern) + " is too long!\r\n");
    quit(exit_status::cannot_open);
  }

  if (!options.quiet) show_banner();
  options.batch = !named_exactly && file_pattern.find('*') != std::string::npos;
  open_outputs();

  FileReport& r = file_report;
  if (named_exactly) {
    // Opened at once, without reading the directory.
    r.name = typed + dir_length;
    r.file_size = 0;  // measured as it is opened
    r.regular_file = exact == EntryKind::regular;
    r.path = dir_prefix + r.name;
    r.open_path = typed;
    quit(check_one(r));
  }

  SearchRecord search;
  const int found = dir_search_first(typed, search);
  if (found == dir_search_unreadable) {
    // Not to be taken for an empty directory: nothing is checked.
    const std::string dir = dir_prefix.empty() ? "." : dir_prefix;
    if (!report_failure("\r\nERROR! Can't read directory " + outside(dir) + "!\r\n",
                        failure_line(dir, "CAN'T READ DIRECTORY")))
      end_for_log_write();
    if (!results_run_line("path", typed, exit_status::cannot_open, "CAN'T READ DIRECTORY"))
      end_for_results("write");
    quit(exit_status::cannot_open);
  }
  if (found != 0) {
    if (!report_failure("\r\nERROR! " + outside(file_pattern) + " not found!\r\n",
                        failure_line(file_pattern, "NOT FOUND")))
      end_for_log_write();
    if (!results_run_line("path", typed, exit_status::not_found, "NOT FOUND"))
      end_for_results("write");
    show_usage(true);
    quit(exit_status::not_found);
  }

  // While a file is inspected the system fetches the next ones; nothing
  // the user sees depends on it.
  if (options.batch) read_ahead_start(open_prefix, search.matches);
  do {
    read_ahead_turn(search.next - 1);
    if (options.batch) restore_snapshot(snapshot, options);
    r.name = search.name;
    r.regular_file = true;  // the search finds regular files only
    r.path = dir_prefix;
    r.path += search.name;
    r.open_path = open_prefix;
    r.open_path += search.name;
    const int status = check_one(r);
    if (!options.batch) quit(status);
    // The break check: a pending Ctrl-C is acted on between files.
    console_flush();
    interrupt_poll();
  } while (dir_search_next(search) == 0);
  read_ahead_stop();
  return 0;
}
