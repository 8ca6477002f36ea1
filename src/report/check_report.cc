#include "report/check_report.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "gif/verdict.h"
#include "platform/dos_time.h"
#include "report/console_rules.h"
#include "report/failure_text.h"

namespace {

std::string number(unsigned long long v) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

const char* yes_no(bool b) { return b ? "yes" : "no"; }

// Each check's message (one %s for the found name, one number), its minimum
// and its flag in the log's record.
struct Shortfall {
  const char* format;
  unsigned long long minimum;
  const char* flag;
};

Shortfall shortfall(Check c, const CheckOptions& o) {
  switch (c) {
    case Check::width: return {"\r\n%s: Width is below Minimum of %llu", o.min_width, "W "};
    case Check::height: return {"\r\n%s: Height is below Minimum of %llu", o.min_height, "H "};
    case Check::colors:
      return {"\r\n%s: Colors are below Minimum of %llu colors", o.min_colors, "C "};
    case Check::size: return {"\r\n%s: File Size below Minimum of %llu bytes", o.min_size, "S "};
    case Check::year: return {"\r\n%s: Year before Minimum of %llu", o.min_year, "Y "};
    case Check::giflite: return {"\r\n%s is a GIFLITE GIF!", 0, "G "};
  }
  return {"", 0, ""};
}

// The message of a failed check, the name passed as an argument, never as
// part of the format.
std::string shortfall_message(const Shortfall& s, const std::string& name) {
  const char* split = std::strstr(s.format, "%s");
  std::string text(s.format, split);
  text += name;
  char rest[160];
  std::snprintf(rest, sizeof rest, split + 2, s.minimum);
  text += rest;
  return text;
}

}  // namespace

void CheckReport::begin_file() {
  facts_.screen = facts_.colors = facts_.giflite = facts_.walk = false;
  facts_.measured = facts_.judged = false;
  facts_.failed = 0;
  facts_.frames = 0;
  facts_.rows.clear();
  facts_.decode_failed = false;
  facts_.decode_warnings.clear();
}

bool CheckReport::end_file(const FileReport& r, const CheckEnd& end) {
  if (log_failed_) return true;
  return results_.file_line(r, facts_, end);
}

void CheckReport::screen_read(const FileReport& r) {
  facts_.screen = true;
  if (!showing()) return;
  report_row("filename", ".........", outside(r.name));
  report_row("type", ".............", r.signature);
  report_row("file size", "........", number(r.file_size));
  char date[32];
  std::snprintf(date, sizeof date, "%02u-%02u-%u", dos_month(r.file_date), dos_day(r.file_date),
                dos_shown_year(r.file_date));
  report_row("date", ".............", date);
  report_row("width", "............", number(r.width));
  report_row("height", "...........", number(r.height));
  report_row("Global Map", ".......", yes_no(r.global_map));
}

void CheckReport::colors_read(const FileReport& r) {
  facts_.colors = true;
  if (showing()) report_row("colors", "...........", number(r.colors));
}

void CheckReport::giflite_probed(const FileReport& r) {
  facts_.giflite = true;
  if (showing()) report_row("GifLite'd", "........", yes_no(r.giflite));
}

void CheckReport::walk_begun() { facts_.walk = true; }

// The console shows every image's row; the results line lists the first
// images' rows and warnings. Nothing else of an image is kept.
EventsKept CheckReport::kept() const {
  const std::uint64_t listed = results_.is_open() ? ResultsFacts::listed_images : 0;
  return {showing() ? EventsKept::all : listed, listed};
}

void CheckReport::image_seen(bool interlaced) {
  // Kept only for a results file: a file may hold a million images.
  ++facts_.frames;
  if (results_.is_open() && facts_.rows.size() < ResultsFacts::listed_images)
    facts_.rows.push_back(interlaced);
  if (showing()) report_row("Interlaced", ".......", yes_no(interlaced));
}

void CheckReport::images_counted(std::uint64_t count) { facts_.frames += count; }

// The console and the log tell only the failure, through failed(); the
// results file gives the image, the offset and the reason.
void CheckReport::image_data_checked(const ImageData& d) {
  if (d.failed) {
    facts_.decode_failed = true;
    facts_.decode_failure = d;
  } else if (results_.is_open() && facts_.decode_warnings.size() < ResultsFacts::listed_images) {
    facts_.decode_warnings.push_back(d);
  }
}

void CheckReport::measured(const FileReport&) { facts_.measured = true; }

void CheckReport::judged(const FileReport& r, const Verdict& v) {
  if (log_failed_) return;
  facts_.judged = true;
  facts_.failed = v.failed;
  const bool quiet = o_.quiet;
  if (!quiet) {
    report_row("image size", ".......", number(r.image_size));
    console_text("\r\n");
    restore_attr();
    clear_to_eol();
  }
  const std::string name = outside(r.name);
  std::string record =
      record_fields(r.name, r.image_size, r.file_date, r.width, r.height, r.colors);
  for (Check c : all_checks) {
    if (!v.failed_check(c)) continue;
    const Shortfall s = shortfall(c, o_);
    if (!quiet) console_text(shortfall_message(s, name));
    record += s.flag;
  }
  if (o_.trim && r.trimmed) {
    if (!quiet) {
      char msg[64];
      std::snprintf(msg, sizeof msg, "\r\nTrimmed %llu excess bytes",
                    static_cast<unsigned long long>(r.file_size - r.image_size));
      console_text(msg);
      if (v.status == 0) console_text("\r\n");
    }
    record += "T ";
  }
  // The record goes out whole, once every flag is in.
  record += '\n';
  if (!log_.write(record)) {
    log_failed_ = true;
    return;
  }
  if (v.status != 0 && !quiet) console_text("\r\n");
}

void CheckReport::failed(const FileReport& r, Failure f) {
  if (f == Failure::could_not_open) facts_ = ResultsFacts{};  // nothing of it counts
  if (log_failed_) return;
  // Integrity failures are silent in quiet mode, in the log too.
  if (is_integrity_failure(f) && o_.quiet) return;
  if (!report_failure(failure_message(f, r.path), log_, failure_log_line(f, r.path)))
    log_failed_ = true;
}
