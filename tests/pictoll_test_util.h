// Running pictoll in a scratch directory and reading what it showed, for the
// whole-program tests (what its report looks like: report_format.h).
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/fixture.h"
#include "harness/run.h"
#include "harness/screen.h"
#include "report_format.h"

namespace pictoll_test {

struct ProgramRun {
  RunResult result;
  Screen screen;  // the terminal's bytes as the user saw them
};

// Runs the program under test with `dir` as its working directory. `options`
// supplies the rest (terminal or not, steps, env); its args and cwd are
// replaced.
inline ProgramRun run_in(const TempDir& dir, std::vector<std::string> args,
                         RunOptions options = {}) {
  options.args = std::move(args);
  options.cwd = dir.path();
  if (options.timeout_ms == RunOptions{}.timeout_ms) options.timeout_ms = 10000;
  ProgramRun run{run_program(options), Screen{}};
  run.screen = screen_of(run.result);
  return run;
}

// The same for tests that need only the run's bytes: no terminal unless
// asked for.
inline RunResult run_plain(const TempDir& dir, const std::vector<std::string>& args,
                           bool terminal = false) {
  RunOptions options;
  options.terminal = terminal;
  return run_in(dir, args, options).result;
}

// Makes `o`, a run of the program under test with its args set, a run with
// its standard output redirected into `file` (relative to its cwd) as a
// shell does it, through the launcher where there is one.
inline void redirect_standard_output(RunOptions& o, const std::string& file) {
  const std::string launcher = program_launcher();
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" > '" + file + "'"};
  if (!launcher.empty()) args.push_back(launcher);
  args.push_back(program_path());
  args.insert(args.end(), o.args.begin(), o.args.end());
  o.args = std::move(args);
  o.program = "/bin/sh";
  const std::vector<std::string> env = launcher_environment();
  o.env.insert(o.env.end(), env.begin(), env.end());
}

inline std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The screen's text with wrapped lines joined back: a line that fills all
// 80 columns runs on into the next. Lines are separated by '\n'.
inline std::string unwrapped_text(const Screen& screen) {
  std::string text;
  for (const std::string& line : screen.lines()) {
    text += line;
    if (line.size() < 80) text += '\n';
  }
  return text;
}

// Is this the start of an SGR sequence (ESC [ digits/semicolons m)? Sets
// `length` to its length.
inline bool sgr_at(std::string_view bytes, std::size_t at, std::size_t& length) {
  if (bytes.compare(at, 2, "\x1b[") != 0) return false;
  std::size_t i = at + 2;
  while (i < bytes.size() && (bytes[i] == ';' || (bytes[i] >= '0' && bytes[i] <= '9'))) ++i;
  if (i >= bytes.size() || bytes[i] != 'm') return false;
  length = i + 1 - at;
  return true;
}

// The SGR sequences in `bytes`, in order.
inline std::vector<std::string> sgr_sequences(std::string_view bytes) {
  std::vector<std::string> found;
  for (std::size_t at = 0, n = 0; at < bytes.size(); ++at)
    if (sgr_at(bytes, at, n)) found.emplace_back(bytes.substr(at, n));
  return found;
}

inline std::string last_sgr(std::string_view bytes) {
  const auto all = sgr_sequences(bytes);
  return all.empty() ? "" : all.back();
}

// `bytes` without its SGR sequences.
inline std::string without_sgr(std::string_view bytes) {
  std::string out;
  for (std::size_t at = 0, n = 0; at < bytes.size();) {
    if (sgr_at(bytes, at, n)) {
      at += n;
    } else {
      out += bytes[at++];
    }
  }
  return out;
}

inline std::size_t count_of(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

// A file of `size` bytes that starts with `head` and is a hole after it:
// large inputs that cost no disk and are written at once.
inline void write_sparse(const std::string& path, std::string_view head, std::uint64_t size) {
  write_file(path, head);
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0)
    throw std::runtime_error("truncate " + path);
}

// Finding the program's process from outside, through /proc, to send it
// the signal the interrupt key raises.
inline std::string canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  std::string s = real ? real : path;
  ::free(real);
  return s;
}

inline std::string link_target(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, std::size_t(n)) : "";
}

inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// The process running `program` in `cwd`, or 0. The TempDir makes it ours.
inline pid_t find_process(const std::string& program, const std::string& cwd) {
  for (const std::string& n : entries("/proc")) {
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string p = "/proc/" + n;
    if (link_target(p + "/cwd") == cwd && link_target(p + "/exe") == program)
      return pid_t(std::stoi(n));
  }
  return 0;
}

}  // namespace pictoll_test
