#include "gif/minimum_checks.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "gif/exit_status.h"
#include "report/console_rules.h"
#include "report/log.h"

void fill_default_minimums(const FileReport& r, CheckOptions& o) {
  if (o.min_colors == 0) o.min_colors = r.colors;
  if (o.min_size == 0) o.min_size = static_cast<std::uint32_t>(r.file_size);
  if (o.min_year == 0) o.min_year = static_cast<std::uint16_t>(file_year(r));
}

namespace {

struct Shortfall {
  bool failed;
  const char* format;  // one %s (the found name) and one number
  unsigned long long minimum;
  const char* flag;
  std::uint16_t weight;
  bool dimension;  // width, height or colours: 251 in relaxed mode
};

}  // namespace

bool run_minimum_checks(FileReport& r, const CheckOptions& o) {
  const Shortfall checks[] = {
      {r.width < o.min_width, "\r\n%s: Width is below Minimum of %llu",
       o.min_width, "W ", 1, true},
      {r.height < o.min_height, "\r\n%s: Height is below Minimum of %llu",
       o.min_height, "H ", 2, true},
      {r.colors < o.min_colors,
       "\r\n%s: Colors are below Minimum of %llu colors", o.min_colors, "C ", 4,
       true},
      {r.file_size < o.min_size,
       "\r\n%s: File Size below Minimum of %llu bytes", o.min_size, "S ", 8,
       false},
      {file_year(r) < o.min_year, "\r\n%s: Year before Minimum of %llu",
       o.min_year, "Y ", 16, false},
  };
  const std::string name = outside(r.name);

  if (o.log_enabled)
    log_write(record_fields(r.name, r.image_size, r.file_date, r.width,
                            r.height, r.colors));
  std::uint16_t mask = 0;
  bool dimension_failed = false;
  for (const Shortfall& c : checks) {
    if (!c.failed) continue;
    if (!o.quiet) {
      // The name is passed as an argument, never as part of the format.
      char msg[160];
      const char* split = std::strstr(c.format, "%s");
      std::string text(c.format, split);
      text += name;
      std::snprintf(msg, sizeof msg, split + 2, c.minimum);
      text += msg;
      console_text(text);
    }
    if (o.log_enabled) log_write(c.flag);
    mask = static_cast<std::uint16_t>(mask + c.weight);
    r.fail_flags = static_cast<std::uint8_t>(r.fail_flags | c.weight);
    dimension_failed |= c.dimension;
  }
  bool giflite_failed = o.giflite_check && r.giflite;
  if (giflite_failed) {
    if (!o.quiet) console_text("\r\n" + name + " is a GIFLITE GIF!");
    if (o.log_enabled) log_write("G ");
    mask = static_cast<std::uint16_t>(mask + 32);
    r.fail_flags = static_cast<std::uint8_t>(r.fail_flags | 32);
  }
  // Relaxed mode: one code for the dimensions (whatever size and year did)
  // and one above it for the GifLite mark.
  if (o.relaxed && giflite_failed)
    mask = exit_status::relaxed_giflite;
  else if (o.relaxed && dimension_failed)
    mask = exit_status::relaxed_dimensions;

  if (o.trim && r.trimmed) {
    if (!o.quiet) {
      char msg[64];
      std::snprintf(msg, sizeof msg, "\r\nTrimmed %llu excess bytes",
                    static_cast<unsigned long long>(r.file_size - r.image_size));
      console_text(msg);
    }
    if (o.log_enabled) log_write("T ");
    if (mask == 0 && !o.quiet) console_text("\r\n");
  }
  r.fail_mask = mask;
  r.checked = true;
  // Only a line end makes the log write: the record goes out whole here.
  if (o.log_enabled && !log_write("\n")) return false;
  if (mask != 0 && !o.quiet) console_text("\r\n");
  return true;
}
