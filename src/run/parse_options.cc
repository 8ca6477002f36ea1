#include "run/parse_options.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/arguments.h"
#include "platform/dir_search.h"
#include "platform/dos_wildcard.h"

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Optional blanks, an optional sign and decimal digits, accumulated in 32
// bits with wrap-around; no digits give 0.
std::uint32_t read_number(const char* p) {
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + unsigned(*p - '0');
  return negative ? 0u - value : value;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Applies the first option letter of one argument (after its slash).
void scan_argument(const char* p, CheckOptions& o) {
  for (; *p; ++p) {
    const char* rest = p + 1;
    switch (lower(*p)) {
      case 'w': o.min_width = std::uint16_t(read_number(rest)); return;
      case 'h': o.min_height = std::uint16_t(read_number(rest)); return;
      case 'c': o.min_colors = std::uint16_t(read_number(rest)); return;
      case 's': o.min_size = read_number(rest); return;
      case 'y': {
        auto year = std::uint16_t(read_number(rest));
        o.min_year = year < 1900 ? std::uint16_t(year + 1900) : year;
        return;
      }
      case 'l': o.log_enabled = true; o.log_path = rest; return;
      case 'g': o.giflite_check = true; return;
      case 'i': o.skip_integrity = true; return;
      case 'm': o.mono = true; return;
      case 'q': o.quiet = true; return;
      case 'r': o.relaxed = true; return;
      case 't': o.trim = true; return;
      default: break;  // not an option letter: passed over
    }
  }
}

}  // namespace

namespace {

// A long option in the POSIX way, from argument 2 on on every system
// (argument 1 is the pattern): "--results=FILE", "--decode" or
// "--decode=strict". False for any other.
bool scan_long_option(std::string_view arg, CheckOptions& o) {
  constexpr std::string_view results = "--results=";
  if (arg.starts_with(results)) {
    o.results_enabled = true;
    o.results_path = arg.substr(results.size());
    return true;
  }
  if (arg == "--decode" || arg == "--decode=strict") {
    o.decode = true;
    o.decode_strict = o.decode_strict || arg == "--decode=strict";
    return true;
  }
  return false;
}

}  // namespace

Refusal parse_options(int argc, const char* const* argv, CheckOptions& o) {
  const bool literal = platform_takes_names_literally();
  Refusal refusal;
  const int first = platform_scans_pattern_for_options() ? 1 : 2;
  for (int i = first; i < argc; ++i) {
    const char* arg = argv[i];
    if (i >= 2 && literal) {
      // "/tmp/a.gif" is a name, never "/t": scanning it could cut a file.
      if (dir_search_any_entry(arg)) {
        if (!refusal) refusal = {Refusal::Why::second_name, arg};
        continue;
      }
    }
    if (i >= 2 && arg[0] == '-') {
      // An option misspelt must not pass unseen: a script would read an
      // old results file, or none, after a run that said 0.
      if (!scan_long_option(arg, o) && literal && !refusal)
        refusal = {Refusal::Why::unknown_option, arg};
      continue;
    }
    // The pattern is scanned as the run shows it, upper-cased (a log path
    // taken from it is upper-cased too).
    const std::string scanned = i == 1 ? upper_ascii(arg) : std::string(arg);
    if (scanned[0] == '/' && scanned[1] != '\0') scan_argument(scanned.c_str() + 1, o);
  }
  return refusal;
}
