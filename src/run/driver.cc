#include "run/driver.h"

#include <cstring>
#include <string>

#include "gif/check_file.h"
#include "gif/check_options.h"
#include "gif/exit_status.h"
#include "gif/file_report.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/dos_wildcard.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/name_list.h"
#include "platform/process.h"
#include "platform/read_ahead.h"
#include "report/banner.h"
#include "report/check_report.h"
#include "report/console_rules.h"
#include "report/log.h"
#include "report/results.h"
#include "run/parse_options.h"
#include "run/quit.h"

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

// An end the user sees: the terminal gets its own colours back.
int ended(int status) {
  restore_attr();
  return status;
}

// The run's outputs and what it was asked: made once, read by every file.
class Run {
 public:
  explicit Run(const CheckOptions& o) : o_(o), report_(o, log_, results_) {}

  // The outputs the user asked for (the results on standard output when
  // `results_on_standard_output`); -1 when they are there, else the status
  // the run ends with.
  int open_outputs(bool results_on_standard_output);
  // The status a single-file run of `r` ends with, or the run's own when an
  // output failed (`stop`).
  int check_one(FileReport& r, bool& stop);
  // A failure of the run itself (a pattern that matched nothing, a directory
  // that cannot be read): its message, log line and results line. -1 when
  // they were written, else the status the run ends with. `run_ends` unless
  // the run goes on after it (a list's missing name).
  int run_failure(const std::string& message, std::string_view subject, std::string_view typed,
                  int status, std::string_view words, bool run_ends = true);
  // A list of names that cannot be opened or read on: the run ends.
  int list_failure(const std::string& list_path);
  // The run ends with `status`: the results lines still gathered for a pipe
  // are written first, and when that fails the run ends as for any results
  // line that cannot be written.
  int finish(int status);

 private:
  int end_for_results(std::string_view verb);
  // The results line of a failure of the run, written out at once when the
  // run ends after it, so that a results pipe that fails is told first.
  bool failure_line_written(std::string_view key, std::string_view subject, int status,
                            std::string_view words, bool run_ends);
  int end_for_log(std::string_view verb, std::string_view words);
  int end_for_log_write() { return end_for_log("write", "CAN'T WRITE LOG FILE"); }

  const CheckOptions& o_;
  Log log_;
  ResultsFile results_;
  CheckReport report_;
};

// An output the user asked for cannot be had: the message in the failure
// colours, and the run ends with 253.
int Run::end_for_results(std::string_view verb) {
  report_output_failure(verb, "results file", o_.results_path);
  return ended(exit_status::output_failed);
}

// The log's failure goes into the results file first, so that a script
// learns of it.
int Run::end_for_log(std::string_view verb, std::string_view words) {
  if (!failure_line_written("log", o_.log_path, exit_status::output_failed, words, true))
    return end_for_results("write");
  report_output_failure(verb, "log file", o_.log_path);
  return ended(exit_status::output_failed);
}

// Results on standard output: "-", or the file standard output writes to,
// which a second open would write over.
bool results_to_standard_output(const CheckOptions& o) {
  return o.results_enabled && file_is_standard_output(o.results_path.c_str());
}

int Run::open_outputs(bool results_on_standard_output) {
  // The results file first: it holds the line of a log that cannot be opened.
  if (o_.results_enabled && !results_.open(o_.results_path, results_on_standard_output))
    return end_for_results("open");
  if (!o_.log_enabled) return -1;
  switch (log_.open(o_.log_path)) {
    case LogOpen::opened: return -1;
    case LogOpen::cannot_open: return end_for_log("open", "CAN'T OPEN LOG FILE");
    case LogOpen::cannot_write: return end_for_log_write();
  }
  return -1;
}

int Run::check_one(FileReport& r, bool& stop) {
  stop = true;
  // The driver's part in the check: the read-ahead hears of the open, and
  // the signals wait while a cut is made (after one whose times were lost,
  // until that has been told, below).
  struct Hooks final : CheckHooks {
    void opened(FileHandle f, std::uint64_t size) override { read_ahead_opened(f, size); }
    void cut_begins() override { interrupt_hold(); }
    void cut_ended(bool times_lost) override {
      if (!times_lost) interrupt_release();
    }
  } hooks;
  report_.begin_file();
  const CheckEnd end = check_file(r, o_, report_, hooks);
  if (report_.log_failed()) return end_for_log_write();
  if (!report_.end_file(r, end)) return end_for_results("write");
  if (end.failure == Failure::date_not_restored) {
    // A file cut without its times held the signals until this was told.
    console_flush();
    interrupt_release();
  }
  stop = false;
  return end.status;
}

int Run::finish(int status) {
  return results_.flush() ? status : end_for_results("write");
}

bool Run::failure_line_written(std::string_view key, std::string_view subject, int status,
                               std::string_view words, bool run_ends) {
  return results_.run_line(key, subject, status, words) && (!run_ends || results_.flush());
}

int Run::run_failure(const std::string& message, std::string_view subject, std::string_view typed,
                     int status, std::string_view words, bool run_ends) {
  if (!report_failure(message, log_, failure_line(subject, words))) return end_for_log_write();
  if (!failure_line_written("path", typed, status, words, run_ends)) return end_for_results("write");
  return -1;
}

int Run::list_failure(const std::string& list_path) {
  constexpr std::string_view words = "CAN'T READ FILE LIST";
  const std::string message = "\r\nERROR! Can't read file list " + outside(list_path) + "!\r\n";
  if (!report_failure(message, log_, failure_line(list_path, words))) return end_for_log_write();
  if (!failure_line_written("list", list_path, exit_status::cannot_open, words, true))
    return end_for_results("write");
  return ended(exit_status::cannot_open);
}

// Where a name's directory part ends: at its last '/' where names are
// taken literally (a '\' is part of a name there), else as a pattern's.
std::size_t literal_directory_length(const char* name) {
  if (!platform_takes_names_literally()) return pattern_directory_length(name);
  const char* last_slash = std::strrchr(name, '/');
  return last_slash ? std::size_t(last_slash - name) + 1 : 0;
}

// The file named exactly `name`, an entry of `kind`, as a single-file run of
// that name shows and opens it.
void name_file(FileReport& r, std::string_view name, EntryKind kind) {
  r.open_path.assign(name);
  const std::size_t dir_length = literal_directory_length(r.open_path.c_str());
  r.name.assign(name.substr(dir_length));
  r.path = upper_ascii(name.substr(0, dir_length));
  r.path += r.name;
  r.regular_file = kind == EntryKind::regular;
}

constexpr std::string_view files0_from = "--files0-from=";

// The names of a list, each checked as the file of that name, in the
// list's order, as the matches of a batch run are; the list is read as the
// run goes, and ahead of it only as far as the read-ahead looks.
int check_list(Run& run, const std::string& list_path) {
  NameList list;
  if (!list.open(list_path.c_str()))
    return run.list_failure(list_path);
  read_ahead_start_list();
  FileReport r;
  std::size_t index = 0, handed = 0;  // names checked, names handed to the read-ahead
  std::uint64_t ended_size = 0;
  for (;; ++index) {
    std::string_view name;
    const NameList::Next got = list.next(name);
    if (got == NameList::Next::end) break;
    if (got == NameList::Next::failed) {
      read_ahead_stop();
      return run.list_failure(list_path);
    }
    // A name longer than any path is no file's: not looked for.
    const EntryKind kind =
        list.too_long() ? EntryKind::none : dir_search_entry(std::string(name).c_str());
    name_file(r, name, kind);
    if (handed == index) {
      read_ahead_add(r.open_path);
      ++handed;
    }
    for (std::string_view ahead; handed <= index + read_ahead_files && list.look_ahead(ahead); ++handed)
      read_ahead_add(ahead);
    read_ahead_turn(index, ended_size);
    bool stop = false;
    int status = 0;
    if (kind == EntryKind::none) {
      // As a single-file run of the name says it, without the usage screen.
      const std::string shown = upper_ascii(r.open_path);
      status = run.run_failure("\r\nERROR! " + outside(shown) + " not found!\r\n", shown,
                               r.open_path, exit_status::not_found, "NOT FOUND", false);
      stop = status >= 0;
    } else {
      status = run.check_one(r, stop);
    }
    ended_size = kind == EntryKind::none ? 0 : r.file_size;
    if (stop) {
      read_ahead_stop();
      return status;
    }
    // The break check, as between a batch's matches.
    console_flush();
    interrupt_poll();
  }
  read_ahead_stop();
  return exit_status::passed;
}

// Argument 1 names an existing entry: opened at once, without reading the
// directory.
int check_named(Run& run, const char* typed, EntryKind kind) {
  FileReport r;
  bool stop = false;
  name_file(r, typed, kind);
  const int status = run.check_one(r, stop);
  return stop ? status : ended(status);
}

// The files that the pattern `typed` matches, or the one it names.
int check_pattern(Run& run, const CheckOptions& options, const char* typed) {
  const std::string file_pattern = upper_ascii(typed);
  const std::size_t dir_length = pattern_directory_length(typed);
  const std::string dir_prefix = file_pattern.substr(0, dir_length);  // as shown
  std::string open_prefix(typed, dir_length);                          // as opened
  for (char& c : open_prefix)
    if (c == '\\') c = '/';

  SearchRecord search;
  const int found = dir_search_first(typed, search);
  if (found == dir_search_unreadable) {
    // Not to be taken for an empty directory: nothing is checked.
    const std::string dir = dir_prefix.empty() ? "." : dir_prefix;
    const int failed = run.run_failure("\r\nERROR! Can't read directory " + outside(dir) + "!\r\n",
                                       dir, typed, exit_status::cannot_open, "CAN'T READ DIRECTORY");
    return failed >= 0 ? failed : ended(exit_status::cannot_open);
  }
  if (found != 0) {
    const int failed = run.run_failure("\r\nERROR! " + outside(file_pattern) + " not found!\r\n",
                                       file_pattern, typed, exit_status::not_found, "NOT FOUND");
    if (failed >= 0) return failed;
    show_usage(true);
    return ended(exit_status::not_found);
  }

  // While a file is inspected the system fetches the next ones; nothing
  // the user sees depends on it.
  if (options.batch) read_ahead_start(open_prefix, search.matches);
  FileReport r;
  bool stop = false;
  do {
    read_ahead_turn(search.next - 1);
    r.name = search.name;
    r.path = dir_prefix + search.name;
    r.open_path = open_prefix + search.name;
    const int status = run.check_one(r, stop);
    if (stop) return status;
    if (!options.batch) return ended(status);
    // The break check: a pending Ctrl-C is acted on between files.
    console_flush();
    interrupt_poll();
  } while (dir_search_next(search) == 0);
  read_ahead_stop();
  return exit_status::passed;
}

// The run ends before anything is shown: the shell expanded a pattern, a
// tool passed several names, a long option is unknown or a minimum is no
// number.
int refuse(const Refusal& refusal) {
  std::string what = "Unknown option ";
  if (refusal.why == Refusal::Why::second_name) what = "Only one file name or pattern: ";
  if (refusal.why == Refusal::Why::bad_value) what = "Bad value in ";
  report_failure("\r\nERROR! " + what + outside(refusal.argument) + "!\r\n");
  return ended(exit_status::cannot_open);
}

}  // namespace

int run(int argc, const char* const* argv) {
  process_begin();
  arm_out_of_memory();
  console_open();
  if (!interrupt_arm(on_break)) return ended(exit_status::cannot_open);
  if (argc < 2) {
    show_usage(false);
    return ended(exit_status::passed);
  }
  const char* typed = argv[1];
  const EntryKind exact = exact_entry(typed);
  const bool named_exactly = exact != EntryKind::none;
  if (!named_exactly && platform_takes_help_and_version()) {
    // Exactly so, and only when no file has that name.
    if (std::strcmp(typed, "--help") == 0) {
      show_usage(false);
      show_long_options();
      return ended(exit_status::passed);
    }
    if (std::strcmp(typed, "--version") == 0) {
      show_version();
      return ended(exit_status::passed);
    }
  }

  // The names come from a list: none of the pattern's rules apply to them.
  const bool from_list = !named_exactly && std::string_view(typed).starts_with(files0_from);
  const std::string list_path = from_list ? typed + files0_from.size() : "";
  // Its keys would be taken out of the list.
  if (list_path == "-") console_keys_not_from_standard_input();

  const std::string file_pattern = upper_ascii(typed);

  CheckOptions options;
  const Refusal refusal = parse_options(argc, argv, options);
  // Standard output holds the results: the report, which would go there,
  // goes to standard error. Told once, before anything is written.
  const bool results_on_standard_output = results_to_standard_output(options);
  if (results_on_standard_output) console_report_to_standard_error();
  console_set_mono(options.mono);
  if (refusal) return refuse(refusal);

  // A pattern the program cannot hold is refused before anything is read.
  if (!from_list && file_pattern.size() > max_path_length) {
    report_failure("\r\nERROR! " + outside(file_pattern) + " is too long!\r\n");
    return ended(exit_status::cannot_open);
  }

  if (!options.quiet) show_banner();
  options.batch = from_list || (!named_exactly && file_pattern.find('*') != std::string::npos);
  Run run(options);
  if (const int failed = run.open_outputs(results_on_standard_output); failed >= 0) return failed;
  if (from_list) return run.finish(check_list(run, list_path));
  if (named_exactly) return run.finish(check_named(run, typed, exact));
  return run.finish(check_pattern(run, options, typed));
}
