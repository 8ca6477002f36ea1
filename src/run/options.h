// The run's option state: the one CheckOptions of the process, and what of it
// each file of a batch run starts from.
#pragma once

#include "gif/check_options.h"

extern CheckOptions options;

// The option values a file's check may change, taken once after the command
// line has been read and put back before each file of a batch run.
struct OptionSnapshot {
  std::uint16_t min_width = 0;
  std::uint16_t min_height = 0;
  std::uint16_t min_colors = 0;
  std::uint32_t min_size = 0;
  std::uint16_t min_year = 0;
  bool giflite_check = false;
};

OptionSnapshot take_snapshot(const CheckOptions& o);
void restore_snapshot(const OptionSnapshot& s, CheckOptions& o);
