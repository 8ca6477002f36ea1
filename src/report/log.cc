#include "report/log.h"

#include <cstdio>

#include "platform/dos_time.h"
#include "report/console_rules.h"

LogOpen Log::open(const std::string& path) {
  bool created = false;
  if (!lines_.take(open_output(path, &created), "\r\n")) return LogOpen::cannot_open;
  if (created && !write(log_header)) return LogOpen::cannot_write;
  return LogOpen::opened;
}

bool Log::write(std::string_view lines) {
  if (!lines_.is_open()) return true;
  crlf_.clear();
  for (char c : lines) {
    if (c == '\n') crlf_ += '\r';
    crlf_ += c;
  }
  return lines_.write(crlf_);
}

void report_output_failure(std::string_view verb, std::string_view what, std::string_view path) {
  std::string message = "\r\nERROR! Can't ";
  message += verb;
  message += ' ';
  message += what;
  message += ' ';
  append_outside(message, path);
  message += "!\r\n";
  report_failure(message);
}

std::string failure_line(std::string_view subject, std::string_view words) {
  std::string line = outside(subject);
  if (line.size() < 48) line.resize(48, ' ');
  line += ' ';
  line += words;
  line += '\n';
  return line;
}

std::string record_fields(std::string_view name, std::uint64_t image_size, std::uint16_t dos_date,
                          std::uint16_t width, std::uint16_t height, std::uint16_t colors) {
  std::string line = outside(name);
  if (line.size() < 14) line.resize(14, ' ');
  char rest[96];
  std::snprintf(rest, sizeof rest, "% 7lld  %02u-%02u-%-2u% 6d% 5d% 5d  ",
                static_cast<long long>(image_size), dos_month(dos_date), dos_day(dos_date),
                dos_shown_year(dos_date), int(width), int(height), int(colors));
  line += rest;
  return line;
}
