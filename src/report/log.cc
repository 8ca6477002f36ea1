#include "report/log.h"

#include <cstdio>

#include "platform/file.h"
#include "report/console_rules.h"
#include "run/check_options.h"
#include "run/quit.h"

namespace {
FileHandle log_file = no_file;
constexpr std::size_t max_path = 179;
}  // namespace

void open_log() {
  const std::string& path = options.log_path;
  bool fits = !path.empty() && path.size() <= max_path;
  bool is_new = fits && !file_exists(path.c_str());
  if (fits) log_file = file_open_append(path.c_str());
  if (log_file == no_file) {
    report_failure("\r\nERROR! Can't open log file " + outside(path) + "!\r\n");
    quit(253);
  }
  if (is_new) log_write(log_header);
}

void log_write(std::string_view text) {
  if (log_file == no_file) return;
  // One write per call, so each line lands whole even if the run is cut.
  char buf[512];
  std::string big;
  char* out = buf;
  if (text.size() * 2 > sizeof buf) {
    big.resize(text.size() * 2);
    out = big.data();
  }
  std::size_t n = 0;
  for (char c : text) {
    if (c == '\n') out[n++] = '\r';
    out[n++] = c;
  }
  file_write(log_file, out, n);
}

std::string failure_line(std::string_view subject, std::string_view words) {
  std::string line = outside(subject);
  if (line.size() < 48) line.resize(48, ' ');
  line += ' ';
  line += words;
  line += '\n';
  return line;
}

std::string record_fields(std::string_view name, std::uint64_t image_size,
                          std::uint16_t dos_date, std::uint16_t width,
                          std::uint16_t height, std::uint16_t colors) {
  std::string line = outside(name);
  if (line.size() < 14) line.resize(14, ' ');
  char rest[96];
  std::snprintf(rest, sizeof rest, "% 7lld  %02d-%02d-%-2d% 6d% 5d% 5d  ",
                static_cast<long long>(image_size), (dos_date >> 5) & 15,
                dos_date & 31, (dos_date >> 9) + 80, int(width), int(height),
                int(colors));
  line += rest;
  return line;
}
