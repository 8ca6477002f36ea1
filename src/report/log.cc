#include "report/log.h"

#include <charconv>

#include "platform/dos_time.h"
#include "report/console_rules.h"

LogOpen Log::open(const std::string& path) {
  bool created = false;
  if (!lines_.take(open_output(path, &created), "\r\n")) return LogOpen::cannot_open;
  // Only a log created by this call gets the header, so appending to an existing one does not
  // repeat it.
  if (created && !write(log_header)) return LogOpen::cannot_write;
  return LogOpen::opened;
}

bool Log::write(std::string_view lines) {
  if (!lines_.is_open()) return true;
  crlf_.clear();
  for (char c : lines) {
    // The character before is not looked at, so text must come with a bare "\n": "\r\n" would be
    // stored as CR CR LF.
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
  // The test matters: resize would cut a longer subject to 48 bytes.
  if (line.size() < 48) line.resize(48, ' ');
  line += ' ';
  line += words;
  line += '\n';
  return line;
}

namespace {

// The layouts of printf's "% Nd", "%02u" and "%-2u", without printf: a
// batch writes a record per file.
void append_spaced(std::string& out, long long v, std::size_t width) {
  char buf[24];
  buf[0] = v < 0 ? '-' : ' ';
  const unsigned long long magnitude =
      v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  const std::size_t length =
      static_cast<std::size_t>(std::to_chars(buf + 1, buf + sizeof buf, magnitude).ptr - buf);
  if (length < width) out.append(width - length, ' ');
  out.append(buf, length);
}

void append_digits(std::string& out, unsigned v, std::size_t width, bool zeros_before) {
  char buf[16];
  const std::size_t length =
      static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
  if (zeros_before && length < width) out.append(width - length, '0');
  out.append(buf, length);
  if (!zeros_before && length < width) out.append(width - length, ' ');
}

}  // namespace

// As "% 7lld  %02u-%02u-%-2u% 6d% 5d% 5d  " would lay them out.
std::string record_fields(std::string_view name, std::uint64_t image_size, std::uint16_t dos_date,
                          std::uint16_t width, std::uint16_t height, std::uint16_t colors) {
  std::string line = outside(name);
  if (line.size() < 14) line.resize(14, ' ');
  line.reserve(line.size() + 48);
  append_spaced(line, static_cast<long long>(image_size), 7);
  line += "  ";
  append_digits(line, dos_month(dos_date), 2, true);
  line += '-';
  append_digits(line, dos_day(dos_date), 2, true);
  line += '-';
  append_digits(line, dos_shown_year(dos_date), 2, false);
  append_spaced(line, width, 6);
  append_spaced(line, height, 5);
  append_spaced(line, colors, 5);
  line += "  ";
  return line;
}
