// The results file: one JSON object per line for each file a run inspects,
// and for the run's own failures, for scripts to read. Opened, refused and
// failed as the log is; each line reaches the file whole, in one write. A
// false return is an open or a write that failed: the caller ends the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gif/check_events.h"
#include "gif/check_file.h"
#include "gif/check_options.h"
#include "gif/file_report.h"
#include "report/line_file.h"

// What the check of one file told, as far as it got: the facts of each
// stage it reached go into the file's line.
struct ResultsFacts {
  bool screen = false;  // type, size, date, width, height, global map
  bool colors = false;
  bool giflite = false;   // the probe was made
  bool walk = false;      // the walk's turn came: its images are in `rows`
  bool measured = false;  // image size, trimmed
  bool judged = false;
  std::uint8_t failed = 0;  // the weights of the checks that failed
  // A line stays bounded whatever the file holds: the images' lists hold
  // the first `listed_images`, `frames` counts them all.
  static constexpr std::size_t listed_images = 1000;
  std::uint64_t frames = 0;
  std::vector<bool> rows;  // interlaced, one per image listed
  // With --decode: the image whose data failed the walk, and the warnings
  // of the others.
  bool decode_failed = false;
  ImageData decode_failure;
  std::vector<ImageData> decode_warnings;  // of the first images with one
};

class ResultsFile {
 public:
  // Opens `path` for appending, or takes standard output for it.
  bool open(const std::string& path, bool to_standard_output);
  bool is_open() const { return lines_.is_open(); }
  bool identity(FileIdentity& id) const { return lines_.identity(id); }
  // Lines into a pipe are gathered, for its reader to wake once for many:
  // the run writes out the last ones before it ends. False when that
  // failed.
  bool flush() { return lines_.flush(); }

  // The line of a file whose check ended with `end`, with what it told.
  // Nothing while no results file is open.
  bool file_line(const FileReport& r, const ResultsFacts& facts, const CheckEnd& end);

  // The line of a failure of the run itself: the pattern that matched nothing
  // ("path") or the log that cannot be opened or written ("log").
  bool run_line(std::string_view key, std::string_view subject, int status, std::string_view words);

 private:
  LineFile lines_;
};
