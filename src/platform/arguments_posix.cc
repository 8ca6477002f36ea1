#include "platform/arguments.h"

// A leading '/' is an absolute path here.
bool platform_scans_pattern_for_options() { return false; }

// "C:x.gif" is a file name like any other here.
bool platform_has_drive_letters() { return false; }

bool platform_takes_help_and_version() { return true; }

bool platform_takes_names_literally() { return true; }

std::vector<std::string> platform_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
