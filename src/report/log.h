// The log: opened once for appending, unbuffered, each "\n" stored as CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

// Opens the log at `path`, writing the header into a new log. Nothing is
// shown: the run driver reports what failed and ends the run.
enum class LogOpen { opened, cannot_open, cannot_write };
LogOpen open_log(const std::string& path);

// Opens `path` for appending as the log is opened: an empty path or one over
// max_path_length characters cannot be opened. no_file on failure.
FileHandle open_output(const std::string& path, bool* created = nullptr);

// True when the file holds something that does not end in a line end: an
// earlier run left half a line. Unknown (a device, no read access) counts as
// ending well.
bool ends_inside_line(FileHandle f);

// "ERROR! Can't VERB WHAT PATH!" in the failure colours, also in quiet mode:
// an output the user asked for is missing, and the run ends for it.
void report_output_failure(std::string_view verb, std::string_view what,
                           std::string_view path);

// Appends `text`, each "\n" stored as CR LF. Only while the log is open.
// A line reaches the file whole, in one write, once its "\n" has come.
// False when that write failed: the log is closed, and the caller stops at
// once so that the run can end for it.
bool log_write(std::string_view text);

// True while a line is begun and its line end has not come: between files
// this never holds.
bool log_line_open();

// "%-48s WORDS\n": the subject (outside text, made harmless) padded to 48
// columns, one blank and the words.
std::string failure_line(std::string_view subject, std::string_view words);

// The fixed fields of a file record, laid out as
// "%-14s% 7lld  %02d-%02d-%-2d% 6d% 5d% 5d  ".
std::string record_fields(std::string_view name, std::uint64_t image_size,
                          std::uint16_t dos_date, std::uint16_t width,
                          std::uint16_t height, std::uint16_t colors);

constexpr std::string_view log_header =
    "FILENAME         SIZE      DATE     X    Y  CLR  FAIL-FLAGS\n"
    "--------------------------------------------------------------------------------\n";
