#include "platform/arguments.h"

// Paths are written with '\' here; "/q" in argument 1 is an option.
bool platform_scans_pattern_for_options() { return true; }

bool platform_has_drive_letters() { return true; }

// A DOS command line knows no "--" options.
bool platform_takes_help_and_version() { return false; }

// Names cannot hold '*' or '?' here, and '/' starts an option.
bool platform_takes_names_literally() { return false; }
