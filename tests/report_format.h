// What the program's report looks like, for the whole-program tests: its
// rows, banner and log header as written (the *_bytes forms, as a run without
// a terminal captures them) and as the screen shows them (lines, and the
// attributes of their cells).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pictoll_test {

// Every value of a report row starts in column 18: label and dots take 17.
constexpr std::size_t value_column = 17;

// One report row as a line of the screen: label, dots, value.
inline std::string row_line(std::string_view label, std::string_view value) {
  return std::string(label) + std::string(value_column - label.size(), '.') + std::string(value);
}

// One report row as the program writes it: each row starts on a new line.
inline std::string row_bytes(std::string_view label, std::string_view value) {
  return "\r\n" + row_line(label, value);
}

// The banner as written: the title and an empty line.
inline const std::string banner_bytes = "PicToll v2.1\r\n\r\n";

// The lines of a run that shows the banner: the title, its empty line, and
// the blank line the cursor was left on, which the first row's CR LF keeps.
inline std::vector<std::string> banner_lines() { return {"PicToll v2.1", "", ""}; }

// The log's two header lines as the log file holds them.
inline const std::string log_header_bytes =
    "FILENAME         SIZE      DATE     X    Y  CLR  FAIL-FLAGS\r\n" + std::string(80, '-') +
    "\r\n";

// A number of a log record, "% 7ld"-style: right-aligned in `width` columns,
// with at least one blank before it.
inline std::string log_column(std::uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  return std::string(digits.size() < width ? width - digits.size() : 1, ' ') + digits;
}

// A file's record in the log file; `date` as shown, mm-dd-yy.
inline std::string log_record_bytes(std::string_view name, std::uint64_t image_size,
                                    std::string_view date, unsigned width, unsigned height,
                                    unsigned colors, std::string_view flags) {
  std::string line(name);
  if (line.size() < 14) line.resize(14, ' ');
  return line + log_column(image_size, 7) + "  " + std::string(date) + log_column(width, 6) +
         log_column(height, 5) + log_column(colors, 5) + "  " + std::string(flags) + "\r\n";
}

// The log file's line for a file that failed, or a name that matched nothing.
inline std::string log_failure_bytes(std::string_view subject, std::string_view words) {
  std::string line(subject);
  if (line.size() < 48) line.resize(48, ' ');
  return line + " " + std::string(words) + "\r\n";
}

// The facts a passing file's report block shows, in screen order.
struct Report {
  std::string name;
  std::string type = "GIF89a";
  std::uint64_t file_size = 0;
  std::string date;
  unsigned width = 1, height = 1;
  bool global_map = true;
  unsigned colors = 2;
  std::optional<bool> giflite;   // the "GifLite'd" row, with /g only
  std::vector<bool> interlaced;  // one row per image
  std::uint64_t image_size = 0;
};

inline const char* yes_no(bool b) { return b ? "yes" : "no"; }

// The header rows, from "filename" to "colors".
inline std::vector<std::string> header_rows(const Report& r) {
  return {row_line("filename", r.name),
          row_line("type", r.type),
          row_line("file size", std::to_string(r.file_size)),
          row_line("date", r.date),
          row_line("width", std::to_string(r.width)),
          row_line("height", std::to_string(r.height)),
          row_line("Global Map", yes_no(r.global_map)),
          row_line("colors", std::to_string(r.colors))};
}

// Every row of the block, "filename" to "image size".
inline std::vector<std::string> report_rows(const Report& r) {
  std::vector<std::string> rows = header_rows(r);
  if (r.giflite) rows.push_back(row_line("GifLite'd", yes_no(*r.giflite)));
  for (bool i : r.interlaced) rows.push_back(row_line("Interlaced", yes_no(i)));
  rows.push_back(row_line("image size", std::to_string(r.image_size)));
  return rows;
}

// PC attributes drawn as letters, for Screen::attr_line.
inline const std::map<std::uint8_t, char>& legend() {
  static const std::map<std::uint8_t, char> l = {{2, 'g'},  {7, '.'},  {11, 'c'},
                                                 {14, 'y'}, {27, 'B'}, {79, 'R'}};
  return l;
}

// The attribute picture of a row line: green label, cyan dots, yellow value,
// then `rest` for the unwritten cells up to column 80.
inline std::string row_attrs(std::string_view label, std::string_view value, char rest = '.') {
  std::string a = std::string(label.size(), 'g') + std::string(value_column - label.size(), 'c') +
                  std::string(value.size(), 'y');
  return a + std::string(80 - a.size(), rest);
}

// `n` cells of `c`, then '.' to column 80.
inline std::string attrs(std::size_t n, char c) {
  return std::string(n, c) + std::string(80 - n, '.');
}

}  // namespace pictoll_test
