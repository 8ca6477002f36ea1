#include "platform/arguments.h"

#include "platform/wide_path_win32.h"

// Paths are written with '\' here; "/q" in argument 1 is an option.
bool platform_scans_pattern_for_options() { return true; }

bool platform_has_drive_letters() { return true; }

// A DOS command line knows no "--" options.
bool platform_takes_help_and_version() { return false; }

// Names cannot hold '*' or '?' here, and '/' starts an option.
bool platform_takes_names_literally() { return false; }

// The C runtime's own reading of the command line, in its wide form: the
// same rules for quotes and backslashes as the narrow argv, without the
// loss of what the ANSI code page cannot hold.
extern "C" __declspec(dllimport) int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                                                    int expand_wildcards, int* startup_info);

std::vector<std::string> platform_arguments(int argc, char** argv) {
  int wide_argc = 0;
  wchar_t** wide_argv = nullptr;
  wchar_t** wide_env = nullptr;
  int new_mode = 0;
  if (__wgetmainargs(&wide_argc, &wide_argv, &wide_env, 0, &new_mode) != 0 || wide_argv == nullptr)
    return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < wide_argc; ++i) args.push_back(utf8_of(wide_argv[i]));
  return args;
}
