/*
 * Defines the global options, and copies six option fields into a snapshot and back.
 */
#include "run/options.h"

CheckOptions options;

OptionSnapshot take_snapshot(const CheckOptions& o) {
  // Filled by position, so keep OptionSnapshot's field order: swapped 16-bit minimums would still
  // compile.
  return {o.min_width, o.min_height, o.min_colors,
          o.min_size,  o.min_year,   o.giflite_check};
}

void restore_snapshot(const OptionSnapshot& s, CheckOptions& o) {
  o.min_width = s.min_width;
  o.min_height = s.min_height;
  o.min_colors = s.min_colors;
  o.min_size = s.min_size;
  o.min_year = s.min_year;
  o.giflite_check = s.giflite_check;
}
