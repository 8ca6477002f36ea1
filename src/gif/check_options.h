// What a check is asked for: filled from the command line by the run
// driver and handed to every stage.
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
  // --decode: each image's compressed data is checked in the walk;
  // --decode=strict: its warnings fail too.
  bool decode = false;
  bool decode_strict = false;
  std::string results_path;

  // What a decoder would have to make, each 0 for no limit: the canvas
  // (the screen grown to hold every frame), its area, the frames, and the
  // frames times the canvas.
  std::uint64_t max_width = 0;
  std::uint64_t max_height = 0;
  std::uint64_t max_pixels = 0;
  std::uint64_t max_frames = 0;
  std::uint64_t max_total_pixels = 0;
  // Where the GIF ends: walked on past every trailer as designed, or at its
  // first trailer, the rest excess to measure and cut, or failing the file.
  enum class AfterTrailer : std::uint8_t { walk, cut, reject };
  AfterTrailer after_trailer = AfterTrailer::walk;
  bool deny_payloads = false;  // script, markup or an archive fails the file

  // --jobs=N: how many files of a batch are checked at once; 0 for the
  // processors the process may run on. What is shown never depends on it.
  unsigned jobs = 0;

  bool batch = false;  // set from the pattern, not by an option
};
