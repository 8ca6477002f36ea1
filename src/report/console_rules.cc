#include "report/console_rules.h"

#include "platform/console.h"
#include "report/log.h"
#include "run/check_options.h"

TextAttr startup_attr = 7;

void set_attr(TextAttr a) {
  if (!options.mono) console_set_attr(a);
}

void restore_attr() { set_attr(startup_attr); }

void console_text(std::string_view text) { console_write(text); }

void clear_to_eol() { console_clear_eol(); }

void report_row(std::string_view label, std::string_view dots,
                std::string_view value) {
  if (options.quiet) return;
  set_attr(attr::green);
  console_write("\r\n");
  console_write(label);
  set_attr(attr::light_cyan);
  console_write(dots);
  set_attr(attr::yellow);
  console_write(value);
}

void report_failure(std::string_view console_msg, std::string_view log_msg) {
  set_attr(attr::failure);
  console_write(console_msg);
  if (options.log_enabled && !log_msg.empty()) log_write(log_msg);
  restore_attr();
  console_clear_eol();
}

void append_outside(std::string& out, std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    out += (b < 0x20 || b == 0x7F) ? '?' : c;
  }
}

std::string outside(std::string_view text) {
  std::string s;
  append_outside(s, text);
  return s;
}
