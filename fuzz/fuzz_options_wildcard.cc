// The command line and the wildcard matcher on any bytes. The input is cut
// at its NUL bytes into pieces: the pieces are the arguments after the
// program's name (the first is the pattern), and the first two pieces are
// also a wildcard pattern and a file name. Beyond the sanitizers, the
// results must keep the rules that hold whatever the bytes. With
// PICTOLL_FUZZ_SLOW_MS set (run.sh's replay), a scan and match slower than
// that many milliseconds fails the input too.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gif/check_options.h"
#include "platform/dos_wildcard.h"
#include "report/console_rules.h"
#include "run/parse_options.h"

namespace {

void expect(bool ok, const char* what, std::string_view a = {}, std::string_view b = {}) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_options_wildcard: %s [%.*s] [%.*s]\n", what, int(a.size()), a.data(),
               int(b.size()), b.data());
  std::abort();
}

bool same(const CheckOptions& a, const CheckOptions& b) {
  return a.min_width == b.min_width && a.min_height == b.min_height &&
         a.min_colors == b.min_colors && a.min_size == b.min_size && a.min_year == b.min_year &&
         a.giflite_check == b.giflite_check && a.skip_integrity == b.skip_integrity &&
         a.log_enabled == b.log_enabled && a.log_path == b.log_path && a.mono == b.mono &&
         a.quiet == b.quiet && a.relaxed == b.relaxed && a.trim == b.trim && a.batch == b.batch;
}

// How many options differ from the defaults (the log switch and its path
// count as one).
int options_set(const CheckOptions& o) {
  const CheckOptions d;
  return (o.min_width != d.min_width) + (o.min_height != d.min_height) +
         (o.min_colors != d.min_colors) + (o.min_size != d.min_size) + (o.min_year != d.min_year) +
         o.giflite_check + o.skip_integrity + (o.log_enabled || !o.log_path.empty()) + o.mono +
         o.quiet + o.relaxed + o.trim + o.batch;
}

CheckOptions parse(const std::vector<const char*>& argv) {
  CheckOptions o;
  scan_options(int(argv.size()), argv.data(), o);
  return o;
}

void check_options(const std::vector<std::string>& pieces) {
  std::vector<const char*> argv{"pictoll"};
  for (const std::string& p : pieces) argv.push_back(p.c_str());
  const CheckOptions o = parse(argv);

  expect(o.min_year == 0 || o.min_year >= 1900, "a year below 1900 survived");
  expect(!o.batch, "the option scan set batch mode");
  expect(o.log_enabled || o.log_path.empty(), "a log path without the log switch");

  // Argument 1 is the pattern only: whatever it holds changes nothing.
  if (argv.size() > 1) {
    std::vector<const char*> other = argv;
    other[1] = "/tlqgimr";
    expect(same(parse(other), o), "argument 1 was scanned for options", argv[1]);
  }

  // Each argument carries at most one option, and the arguments act one
  // after the other: the whole line gives what each argument applied in
  // turn gives, the last occurrence of an option winning.
  CheckOptions stepwise;
  for (std::size_t i = 2; i < argv.size(); ++i) {
    const char* one[] = {"pictoll", "x.gif", argv[i]};
    CheckOptions alone;
    scan_options(3, one, alone);
    expect(options_set(alone) <= 1, "one argument set several options", argv[i]);
    const std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '/')
      expect(options_set(alone) == 0, "an argument without a slash had an effect", arg);
    scan_options(3, one, stepwise);
  }
  expect(same(stepwise, o), "the arguments together differ from one by one");
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}

void check_wildcard(std::string_view pattern, std::string_view name) {
  const bool match = dos_wildcard_match(pattern, name);
  expect(dos_wildcard_match("*", name), "'*' missed a name", name);
  expect(dos_wildcard_match("*.*", name), "'*.*' missed a name", name);
  if (name.find_first_of("*?.") == std::string_view::npos)
    expect(dos_wildcard_match(name, name), "a name missed itself", name);

  // Letters are compared without regard to case.
  expect(dos_wildcard_match(upper(pattern), name) == match, "the pattern's case changed the answer",
         pattern, name);
  expect(dos_wildcard_match(pattern, upper(name)) == match, "the name's case changed the answer",
         pattern, name);

  // "NAME." finds only names without an extension.
  if (!pattern.empty() && pattern.back() == '.' && name.find('.') != std::string_view::npos)
    expect(!match, "a pattern ending in '.' matched a name with a dot", pattern, name);

  // A '*' may match nothing: put before the pattern or after it, it loses
  // no match.
  if (match) {
    expect(dos_wildcard_match("*" + std::string(pattern), name), "a leading '*' lost a match",
           pattern, name);
    if (pattern.empty() || pattern.back() != '.')
      expect(dos_wildcard_match(std::string(pattern) + "*", name), "a trailing '*' lost a match",
             pattern, name);
  }
}

// The code point of the UTF-8 sequence of `length` bytes at `at`, decoded
// by value and judged by value: -1 when the bytes are no well-formed
// sequence (wrong continuation bytes, an overlong form, a surrogate, past
// U+10FFFF).
long decoded(std::string_view text, std::size_t at, std::size_t length) {
  if (at + length > text.size()) return -1;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  long code = byte(0) & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return -1;
    code = code * 64 + (byte(i) - 0x80);
  }
  const long shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < shortest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return -1;
  return code;
}

// Text from outside reaches the console and the log with each byte that
// could steer a terminal or split a line shown as '?' (control bytes, bytes
// of no well-formed UTF-8 sequence, the C1 controls, the line and paragraph
// separators and the bidirectional controls) and nothing else changed.
void check_outside(std::string_view text) {
  std::string want;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The length a lead byte announces; 0x80-0xBF and 0xF8-0xFF lead nothing.
    const std::size_t length = b < 0x80    ? 1
                               : b >= 0xF8 ? 0
                               : b >= 0xF0 ? 4
                               : b >= 0xE0 ? 3
                               : b >= 0xC0 ? 2
                                           : 0;
    if (length == 1) {
      want += (b < 0x20 || b == 0x7F) ? '?' : text[i];
      ++i;
      continue;
    }
    const long code = length == 0 ? -1 : decoded(text, i, length);
    if (code < 0) {
      want += '?';
      ++i;
      continue;
    }
    const bool steers = code <= 0x9F || code == 0x2028 || code == 0x2029 || code == 0x200E ||
                        code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
                        (code >= 0x2066 && code <= 0x2069);
    want += steers ? std::string(length, '?') : std::string(text.substr(i, length));
    i += length;
  }
  const std::string shown = outside(text);
  expect(shown.size() == text.size(), "outside() changed the length", text);
  expect(shown == want, "outside() let a steering byte through or changed text", text, shown);
}

// Where the timed results go, so that the timed work cannot be left out.
volatile unsigned timed_results = 0;

// The program's own work on the input: the option scan and one match.
std::chrono::nanoseconds time_program(const std::vector<std::string>& pieces,
                                      std::string_view pattern, std::string_view name) {
  std::vector<const char*> argv{"pictoll"};
  for (const std::string& p : pieces) argv.push_back(p.c_str());
  const auto start = std::chrono::steady_clock::now();
  CheckOptions o;
  scan_options(int(argv.size()), argv.data(), o);
  timed_results = o.min_year + dos_wildcard_match(pattern, name);
  return std::chrono::steady_clock::now() - start;
}

// The best of three counts: a slow input is slow every time.
void expect_quick(const std::vector<std::string>& pieces, std::string_view pattern,
                  std::string_view name) {
  static const long slow_ms = [] {
    const char* limit = std::getenv("PICTOLL_FUZZ_SLOW_MS");
    return limit ? std::atol(limit) : -1L;
  }();
  if (slow_ms < 0) return;
  const std::chrono::milliseconds limit(slow_ms);
  auto best = time_program(pieces, pattern, name);
  for (int i = 0; i < 2 && best > limit; ++i)
    best = std::min(best, time_program(pieces, pattern, name));
  if (best > limit) {
    std::fprintf(stderr, "fuzz_options_wildcard: slow input: %lld ms\n",
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(best).count()));
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = all.find('\0', start);
    pieces.emplace_back(all.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  check_options(pieces);
  // The matcher costs pattern x name steps; the program never gives it more
  // than a 179-character pattern and a name of at most 255 bytes.
  const std::string_view pattern = std::string_view(pieces[0]).substr(0, 255);
  const std::string_view name =
      pieces.size() > 1 ? std::string_view(pieces[1]).substr(0, 255) : std::string_view();
  check_wildcard(pattern, name);
  check_outside(all);
  expect_quick(pieces, pattern, name);
  return 0;
}
