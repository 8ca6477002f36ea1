// The log: opened once for appending, each "\n" stored as CR LF, written a
// whole line at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "report/line_file.h"

enum class LogOpen { opened, cannot_open, cannot_write };

class Log {
 public:
  // Opens the log at `path`, writing the header into a new log. Nothing is
  // shown: the run driver reports what failed and ends the run.
  LogOpen open(const std::string& path);
  bool is_open() const { return lines_.is_open(); }
  bool identity(FileIdentity& id) const { return lines_.identity(id); }
  // Writes whole lines, each "\n" as CR LF. True while no log is open. False
  // when the write failed: the log is closed, and the caller stops at once
  // so that the run can end for it.
  bool write(std::string_view lines);

 private:
  LineFile lines_;
  std::string crlf_;
};

// "ERROR! Can't VERB WHAT PATH!" in the failure colours, also in quiet mode:
// an output the user asked for is missing, and the run ends for it.
void report_output_failure(std::string_view verb, std::string_view what, std::string_view path);

// "%-48s WORDS\n": the subject (outside text, made harmless) padded to 48
// columns, one blank and the words.
std::string failure_line(std::string_view subject, std::string_view words);

// The fixed fields of a file record, laid out as
// "%-14s% 7lld  %02d-%02d-%-2d% 6d% 5d% 5d  ".
std::string record_fields(std::string_view name, std::uint64_t image_size, std::uint16_t dos_date,
                          std::uint16_t width, std::uint16_t height, std::uint16_t colors);

constexpr std::string_view log_header =
    "FILENAME         SIZE      DATE     X    Y  CLR  FAIL-FLAGS\n"
    "--------------------------------------------------------------------------------\n";
