#include "report/log.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/dos_time.h"
#include "platform/file.h"
#include "report/console_rules.h"

namespace {
FileHandle log_file = no_file;

// The line being gathered, CR LF already in: it is written in one piece
// once its line end comes, so that runs sharing the log never mix inside a
// line and a run that ends early leaves no half line behind. Its first
// `lead` bytes are a line end to go before it.
std::string pending;
std::size_t lead = 0;

}  // namespace

FileHandle open_output(const std::string& path, bool* created) {
  const bool fits = !path.empty() && path.size() <= max_path_length;
  return fits ? file_open_append(path.c_str(), created) : no_file;
}

namespace {

bool last_byte_is_no_line_end(FileHandle f, FileIdentity& id) {
  char last = '\n';
  return file_identity(f, id) && id.size > 0 &&
         file_read_at(f, &last, 1, id.size - 1) == 1 && last != '\n';
}

}  // namespace

bool ends_inside_line(FileHandle f) {
  FileIdentity id;
  if (!last_byte_is_no_line_end(f, id)) return false;
  // A run that shares the file may be writing a line just now, seen halfway
  // where the line crosses a page: only an end that stays put is the half
  // line of an earlier run.
  for (int look = 0; look < 3; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    FileIdentity now;
    if (!file_identity(f, now) || now.size == id.size) return true;
    if (!last_byte_is_no_line_end(f, id)) return false;
  }
  return true;
}

void report_output_failure(std::string_view verb, std::string_view what,
                           std::string_view path) {
  std::string message = "\r\nERROR! Can't ";
  message += verb;
  message += ' ';
  message += what;
  message += ' ';
  append_outside(message, path);
  message += "!\r\n";
  report_failure(message);
}

LogOpen open_log(const std::string& path) {
  bool created = false;
  log_file = open_output(path, &created);
  if (log_file == no_file) return LogOpen::cannot_open;
  pending.reserve(256);
  if (created) {
    if (!log_write(log_header)) return LogOpen::cannot_write;
  } else if (ends_inside_line(log_file)) {
    pending = "\r\n";  // the first line starts on a line of its own
    lead = pending.size();
  }
  return LogOpen::opened;
}

bool log_write(std::string_view text) {
  if (log_file == no_file) return true;
  for (char c : text) {
    if (c == '\n') pending += '\r';
    pending += c;
  }
  const std::size_t end = pending.rfind('\n');
  if (end == std::string::npos || end < lead) return true;
  if (!file_write(log_file, pending.data(), end + 1)) {
    file_close(log_file);
    log_file = no_file;
    pending.clear();
    return false;
  }
  pending.erase(0, end + 1);
  lead = 0;
  return true;
}

bool log_line_open() { return pending.size() > lead; }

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
  std::snprintf(rest, sizeof rest, "% 7lld  %02u-%02u-%-2u% 6d% 5d% 5d  ",
                static_cast<long long>(image_size), dos_month(dos_date),
                dos_day(dos_date), dos_shown_year(dos_date), int(width), int(height),
                int(colors));
  line += rest;
  return line;
}
