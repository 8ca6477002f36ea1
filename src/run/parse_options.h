#pragma once

#include "run/check_options.h"

// Scans the option arguments into `o`. Never prints and never fails.
// Argument 1 is the pattern and is not scanned: on POSIX a leading slash
// there starts an absolute path, not an option.
void parse_options(int argc, const char* const* argv, CheckOptions& o);
