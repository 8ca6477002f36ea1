#pragma once

#include "gif/check_options.h"

// Scans the option arguments into `o`. Never prints and never fails.
// Argument 1, the pattern, is scanned (upper-cased) only where the platform
// says so: on POSIX a leading slash there starts an absolute path.
void parse_options(int argc, const char* const* argv, CheckOptions& o);
