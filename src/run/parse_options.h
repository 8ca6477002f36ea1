#pragma once

#include "gif/check_options.h"

// An argument that stops the run before anything is shown: a later one that
// names an existing entry (the shell expanded a pattern, or a tool passed
// several names), a long option this program does not know, or a minimum
// whose value is no number (a gate must not take "/w=640" for no minimum).
struct Refusal {
  enum class Why { none, second_name, unknown_option, bad_value };
  Why why = Why::none;
  const char* argument = nullptr;  // the first offending one, in order
  explicit operator bool() const { return why != Why::none; }
};

// Scans the option arguments into `o`. Never prints. Argument 1, the
// pattern, is scanned (upper-cased) only where the platform says so: on
// POSIX a leading slash there starts an absolute path. Where names are
// taken literally, a later argument that names an entry is never scanned.
Refusal parse_options(int argc, const char* const* argv, CheckOptions& o);
