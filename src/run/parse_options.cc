#include "run/parse_options.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/arguments.h"
#include "platform/dir_search.h"
#include "platform/dos_wildcard.h"

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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
      case 'l':
        o.log_enabled = true;
        o.log_path = rest;
        return Value::other;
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

// A limit's value: decimal digits, then k, m or g (either case) for 10^3,
// 10^6 or 10^9; at least 1 and at most 2^63 - 1. 0 for any other.
std::uint64_t limit_value(std::string_view v) {
  constexpr std::uint64_t most = std::uint64_t{1} << 63;  // one past the largest
  std::uint64_t scale = 1;
  if (!v.empty()) {
    switch (lower(v.back())) {
      case 'k': scale = 1'000; break;
      case 'm': scale = 1'000'000; break;
      case 'g': scale = 1'000'000'000; break;
      default: break;
    }
    if (scale != 1) v.remove_suffix(1);
  }
  if (v.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : v) {
    if (!is_digit(c)) return 0;
    const unsigned d = unsigned(c - '0');
    if (n > (most - 1 - d) / 10) return 0;
    n = n * 10 + d;
  }
  if (n > (most - 1) / scale) return 0;
  return n * scale;
}

enum class LongOption { unknown, taken, bad_value };

constexpr unsigned max_jobs = 256;

// A long option in the POSIX way, from argument 2 on on every system
// (argument 1 is the pattern): "--results=FILE", "--decode[=strict]" and
// the upload gate's limits, end of the GIF and payloads, "--jobs=N".
LongOption scan_long_option(std::string_view arg, CheckOptions& o) {
  constexpr std::string_view results = "--results=";
  if (arg.starts_with(results)) {
    o.results_enabled = true;
    o.results_path = arg.substr(results.size());
    return LongOption::taken;
  }
  if (arg == "--decode" || arg == "--decode=strict") {
    o.decode = true;
    o.decode_strict = o.decode_strict || arg == "--decode=strict";
    return LongOption::taken;
  }
  if (arg == "--deny-payloads") {
    o.deny_payloads = true;
    return LongOption::taken;
  }
  constexpr std::string_view after_trailer = "--after-trailer=";
  if (arg.starts_with(after_trailer)) {
    const std::string_view mode = arg.substr(after_trailer.size());
    using Mode = CheckOptions::AfterTrailer;
    if (mode == "walk")
      o.after_trailer = Mode::walk;
    else if (mode == "cut")
      o.after_trailer = Mode::cut;
    else if (mode == "reject")
      o.after_trailer = Mode::reject;
    else
      return LongOption::bad_value;
    return LongOption::taken;
  }
  constexpr std::string_view jobs = "--jobs=";
  if (arg.starts_with(jobs)) {
    const std::string_view v = arg.substr(jobs.size());
    unsigned n = 0;
    for (char c : v) {
      if (!is_digit(c) || n > max_jobs) return LongOption::bad_value;
      n = n * 10 + unsigned(c - '0');
    }
    if (v.empty() || n == 0 || n > max_jobs) return LongOption::bad_value;
    o.jobs = n;
    return LongOption::taken;
  }
  struct Limit {
    std::string_view name;
    std::uint64_t CheckOptions::*field;
  };
  static constexpr Limit limits[] = {
      {"--max-width=", &CheckOptions::max_width},
      {"--max-height=", &CheckOptions::max_height},
      {"--max-pixels=", &CheckOptions::max_pixels},
      {"--max-frames=", &CheckOptions::max_frames},
      {"--max-total-pixels=", &CheckOptions::max_total_pixels},
  };
  for (const Limit& l : limits) {
    if (!arg.starts_with(l.name)) continue;
    const std::uint64_t n = limit_value(arg.substr(l.name.size()));
    if (n == 0) return LongOption::bad_value;
    o.*l.field = n;
    return LongOption::taken;
  }
  return LongOption::unknown;
}

}  // namespace

Refusal scan_options(int argc, const char* const* argv, CheckOptions& o) {
  const bool slash_options = platform_scans_pattern_for_options();
  Refusal refusal;
  const int first = slash_options ? 1 : 2;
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
    // "/tmp/a.gif" is a name, never "/t": scanning it could cut a file.
    // Where '/' starts an option rather than a path, it stays an option.
    if (i >= 2 && !(slash_options && arg[0] == '/')) {
      if (dir_search_any_entry(arg)) {
        if (!refusal) refusal = {Refusal::Why::second_name, arg};
        continue;
      }
    }
    if (i >= 2 && arg[0] == '-') {
      // An option misspelt must not pass unseen: a script would read an
      // old results file, or none, after a run that said 0. A limit
      // mistyped would admit what it was to stop, on every system.
      const LongOption taken = scan_long_option(arg, o);
      if (taken == LongOption::bad_value && !refusal) refusal = {Refusal::Why::bad_value, arg};
      if (taken == LongOption::unknown && !refusal) refusal = {Refusal::Why::unknown_option, arg};
      continue;
    }
    // The pattern is scanned as the run shows it, upper-cased (a log path
    // taken from it is upper-cased too).
    const std::string scanned = i == 1 ? upper_ascii(arg) : std::string(arg);
    if (scanned[0] != '/' || scanned[1] == '\0') continue;
    const Value value = scan_argument(scanned.c_str() + 1, o);
    // Argument 1 is the name or pattern even where it is scanned too: a
    // path such as "/www/x.gif" is never refused as a bad "/w".
    if (i == 1) continue;
    if (value == Value::bad && !refusal) refusal = {Refusal::Why::bad_value, arg};
    if (value == Value::none) empty_minimum = arg;
  }
  return refusal;
}

namespace {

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
  request.options.batch =
      request.kind == RunRequest::Kind::list ||
      (request.kind == RunRequest::Kind::pattern && request.subject.find('*') != std::string::npos);
  return request;
}
