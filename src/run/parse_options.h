#pragma once

#include <string>

#include "gif/check_options.h"
#include "platform/dir_search.h"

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

// What the command line asks for: which run, on what, with which options.
struct RunRequest {
  enum class Kind {
    usage,    // no argument at all
    help,     // exactly "--help", where the system takes it and no file has that name
    version,  // exactly "--version", likewise
    list,     // --files0-from=LIST: the names come from a list
    named,    // argument 1 is an existing entry: that one, whatever it holds
    pattern,  // anything else: a name or DOS wildcard pattern to search for
  };
  Kind kind = Kind::usage;
  std::string subject;                // the list's path, the name or the pattern, as typed
  EntryKind entry = EntryKind::none;  // what a named subject is
  // Scanned only for a list, a name or a pattern; `batch` for a list and a
  // pattern with '*'.
  CheckOptions options;
  Refusal refusal;  // the run stops before anything is shown
};

// Sorts every argument. Never prints. Argument 1 is the name, pattern or
// list; it is scanned for options too (upper-cased) only where the platform
// says so: on POSIX a leading slash there starts an absolute path. Where
// names are taken literally, a later argument that names an entry is never
// scanned.
RunRequest parse_options(int argc, const char* const* argv);

// The options part alone: arguments from 2 on (and argument 1 where the
// platform scans it) into `o`, on top of what it holds.
Refusal scan_options(int argc, const char* const* argv, CheckOptions& o);
