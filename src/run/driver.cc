#include "run/driver.h"

#include <cstring>
#include <string>

#include "gif/check_file.h"
#include "gif/file_report.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/interrupt.h"
#include "platform/read_ahead.h"
#include "report/banner.h"
#include "report/console_rules.h"
#include "report/log.h"
#include "report/results.h"
#include "run/check_options.h"
#include "run/parse_options.h"
#include "run/quit.h"

namespace {

constexpr std::size_t max_pattern = 179;

std::string file_pattern;  // argument 1 with a..z upper-cased
std::string dir_prefix;    // its directory part, as shown
std::string open_prefix;   // the directory part as typed, as opened

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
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

int run(int argc, const char* const* argv) {
  arm_out_of_memory();
  console_open();
  startup_attr = console_startup_attr();
  if (!interrupt_arm(on_break)) quit(255);
  if (argc < 2) {
    show_usage(false);
    quit(0);
  }
  if (platform_takes_help_and_version()) {
    // Exactly so: a file of either name is checked as ./--help.
    if (std::strcmp(argv[1], "--help") == 0) {
      show_usage(false);
      quit(0);
    }
    if (std::strcmp(argv[1], "--version") == 0) {
      show_version();
      quit(0);
    }
  }

  const char* typed = argv[1];
  file_pattern = upper(typed);
  std::size_t dir_length = directory_part_length(typed);
  dir_prefix = file_pattern.substr(0, dir_length);
  open_prefix.assign(typed, dir_length);
  for (char& c : open_prefix)
    if (c == '\\') c = '/';

  parse_options(argc, argv, options);
  const OptionSnapshot snapshot = take_snapshot(options);

  // A pattern the program cannot hold is refused before anything is read.
  if (file_pattern.size() > max_pattern) {
    report_failure("\r\nERROR! " + outside(file_pattern) + " is too long!\r\n");
    quit(255);
  }

  if (!options.quiet) show_banner();
  options.batch = file_pattern.find('*') != std::string::npos;
  // The results file first: it holds the line of a log that cannot be opened.
  if (options.results_enabled) open_results();
  if (options.log_enabled) open_log();

  SearchRecord search;
  if (dir_search_first(typed, search) != 0) {
    report_failure("\r\nERROR! " + outside(file_pattern) + " not found!\r\n",
                   failure_line(file_pattern, "NOT FOUND"));
    results_run_line("path", typed, 254, "NOT FOUND");
    show_usage(true);
    quit(254);
  }

  // While a file is inspected the system fetches the next ones; nothing
  // the user sees depends on it.
  if (options.batch) read_ahead_start(open_prefix, search.matches);
  FileReport& r = file_report;
  do {
    read_ahead_turn(search.next - 1);
    if (options.batch) restore_snapshot(snapshot, options);
    r.name = search.name;
    r.file_size = search.size;
    r.path = dir_prefix;
    r.path += search.name;
    r.open_path = open_prefix;
    r.open_path += search.name;
    check_file();
    // The break check: a pending Ctrl-C is acted on between files.
    console_flush();
    interrupt_poll();
  } while (dir_search_next(search) == 0);
  read_ahead_stop();
  return 0;
}
