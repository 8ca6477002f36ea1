// The option state: filled from the command line, read by every stage.
#pragma once

#include <cstdint>
#include <string>

struct CheckOptions {
  // Minimums; 0 means none was given, and the file's own value stands in.
  std::uint16_t min_width = 0;
  std::uint16_t min_height = 0;
  std::uint16_t min_colors = 0;
  std::uint32_t min_size = 0;
  std::uint16_t min_year = 0;

  bool giflite_check = false;
  bool skip_integrity = false;
  bool log_enabled = false;
  std::string log_path;
  bool mono = false;
  bool quiet = false;
  bool relaxed = false;
  bool trim = false;
  bool results_enabled = false;  // --results=FILE
  std::string results_path;

  bool batch = false;  // set from the pattern, not by an option
};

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
