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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How a minimum's value reads: empty (no minimum), a number (read as
// read_number reads it, "640x" is 640), or no number at all; `other` for
// an argument that holds no minimum option.
enum class Value { other, none, number, bad };

Value value_of(const char* p) {
  if (*p == '\0') return Value::none;
  while (is_space(*p)) ++p;
  if (*p == '+' || *p == '-') ++p;
  return is_digit(*p) ? Value::number : Value::bad;
}

bool only_digits(const char* p) {
  if (*p == '\0') return false;
  for (; *p; ++p)
    if (!is_digit(*p)) return false;
  return true;
}

// Applies the first option letter of one argument (after its slash), and
// tells how a minimum option's value read (a bad one refuses the run).
Value scan_argument(const char* p, CheckOptions& o) {
  for (; *p; ++p) {
    const char* rest = p + 1;
    switch (lower(*p)) {
      case 'w': o.min_width = std::uint16_t(read_number(rest)); return value_of(rest);
      case 'h': o.min_height = std::uint16_t(read_number(rest)); return value_of(rest);
      case 'c': o.min_colors = std::uint16_t(read_number(rest)); return value_of(rest);
      case 's': o.min_size = read_number(rest); return value_of(rest);
      case 'y': {
        auto year = std::uint16_t(read_number(rest));
        o.min_year = year < 1900 ? std::uint16_t(year + 1900) : year;
        return value_of(rest);
      }
      case 'l': o.log_enabled = true; o.log_path = rest; return Value::other;
      case 'g': o.giflite_check = true; return Value::other;
      case 'i': o.skip_integrity = true; return Value::other;
      case 'm': o.mono = true; return Value::other;
      case 'q': o.quiet = true; return Value::other;
      case 'r': o.relaxed = true; return Value::other;
      case 't': o.trim = true; return Value::other;
      default: break;  // not an option letter: passed over
    }
  }
  return Value::other;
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

// The option arguments, into `o`.
Refusal scan_options(int argc, const char* const* argv, CheckOptions& o) {
  const bool literal = platform_takes_names_literally();
  Refusal refusal;
  const int first = platform_scans_pattern_for_options() ? 1 : 2;
  // A minimum option with an empty value just before: "/w 640" meant 640.
  const char* empty_minimum = nullptr;
  for (int i = first; i < argc; ++i) {
    const char* arg = argv[i];
    const char* before = empty_minimum;
    empty_minimum = nullptr;
    if (before != nullptr && only_digits(arg)) {
      if (!refusal) refusal = {Refusal::Why::bad_value, before};
      continue;
    }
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
    if (scanned[0] != '/' || scanned[1] == '\0') continue;
    const Value value = scan_argument(scanned.c_str() + 1, o);
    // Argument 1 is the name or pattern even where it is scanned too: a
    // path such as "/work/x.gif" is never refused as a bad "/w".
    if (i == 1) continue;
    if (value == Value::bad && !refusal) refusal = {Refusal::Why::bad_value, arg};
    if (value == Value::none) empty_minimum = arg;
  }
  return refusal;
}

constexpr std::string_view files0_from = "--files0-from=";

// A name that exists is that one entry, whatever it holds ('*', '?', a
// leading '.' or '-'): an uploader chose it. A path that ends in '/' names
// a directory's contents, so it stays a pattern.
EntryKind exact_entry(std::string_view typed) {
  if (!platform_takes_names_literally()) return EntryKind::none;
  if (typed.empty() || typed.back() == '/') return EntryKind::none;
  return dir_search_entry(std::string(typed).c_str());
}

}  // namespace

RunRequest parse_options(int argc, const char* const* argv) {
  RunRequest request;
  if (argc < 2) return request;
  const std::string_view typed = argv[1];
  request.entry = exact_entry(typed);
  if (request.entry != EntryKind::none) {
    request.kind = RunRequest::Kind::named;
    request.subject = typed;
  } else if (platform_takes_help_and_version() && (typed == "--help" || typed == "--version")) {
    // Exactly so, and only when no file has that name.
    request.kind = typed == "--help" ? RunRequest::Kind::help : RunRequest::Kind::version;
    return request;
  } else if (typed.starts_with(files0_from)) {
    // The names come from a list: none of the pattern's rules apply to them.
    request.kind = RunRequest::Kind::list;
    request.subject = typed.substr(files0_from.size());
  } else {
    request.kind = RunRequest::Kind::pattern;
    request.subject = typed;
  }
  request.refusal = scan_options(argc, argv, request.options);
  request.options.batch = request.kind == RunRequest::Kind::list ||
                          (request.kind == RunRequest::Kind::pattern &&
                           request.subject.find('*') != std::string::npos);
  return request;
}
