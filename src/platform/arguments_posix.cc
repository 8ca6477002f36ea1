#include "platform/arguments.h"

// A leading '/' is an absolute path here.
bool platform_scans_pattern_for_options() { return false; }
