#include "report/console_rules.h"

#include <cstddef>

#include "platform/console.h"
#include "report/log.h"
#include "report/utf8.h"

void set_attr(TextAttr a) { console_set_attr(a); }

void restore_attr() { console_set_attr(console_startup_attr()); }

void console_text(std::string_view text) { console_write(text); }

void clear_to_eol() { console_clear_eol(); }

void report_row(std::string_view label, std::string_view dots, std::string_view value) {
  set_attr(attr::green);
  console_write("\r\n");
  console_write(label);
  set_attr(attr::light_cyan);
  console_write(dots);
  set_attr(attr::yellow);
  console_write(value);
}

void report_failure(std::string_view console_msg) {
  set_attr(attr::failure);
  console_write(console_msg);
  restore_attr();
  console_clear_eol();
}

bool report_failure(std::string_view console_msg, Log& log, std::string_view log_line) {
  set_attr(attr::failure);
  console_write(console_msg);
  if (!log.write(log_line)) return false;
  restore_attr();
  console_clear_eol();
  return true;
}

namespace {

// Characters that steer a terminal or a reader although they are valid
// text: the C1 controls, the line and paragraph separators, and the
// bidirectional controls, which make one name display as another.
bool steers(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

void append_outside(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += (b < 0x20 || b == 0x7F) ? '?' : text[i];
      ++i;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = utf8_sequence(text.substr(i), code);
    if (length == 0) {
      out += '?';  // a byte of no well-formed sequence, 0x9B (CSI) among them
      ++i;
    } else {
      if (steers(code)) {
        out.append(length, '?');
      } else {
        out.append(text, i, length);
      }
      i += length;
    }
  }
}

std::string outside(std::string_view text) {
  std::string s;
  append_outside(s, text);
  return s;
}
