#include "report/results.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gif/verdict.h"
#include "platform/dos_time.h"
#include "platform/file.h"
#include "report/failure_text.h"
#include "report/utf8.h"

namespace {

// A line as it is built: appends that the compiler can inline, into one
// buffer kept for every line, since a batch run builds one per file.
class Line {
 public:
  void clear() { size_ = 0; }
  void append(const char* p, std::size_t n) {
    if (size_ + n > buf_.size()) buf_.resize((size_ + n) * 2);
    std::memcpy(buf_.data() + size_, p, n);
    size_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void append(std::string_view s, std::size_t at, std::size_t n) { append(s.data() + at, n); }
  Line& operator+=(std::string_view s) {
    append(s);
    return *this;
  }
  Line& operator+=(char c) {
    if (size_ == buf_.size()) buf_.resize(size_ * 2 + 256);
    buf_[size_++] = c;
    return *this;
  }
  const char* data() const { return buf_.data(); }
  std::size_t size() const { return size_; }

 private:
  std::vector<char> buf_ = std::vector<char>(1024);
  std::size_t size_ = 0;
};
// Characters that are written as \u escapes though JSON would take them as
// they are: DEL, the C1 controls and the line and paragraph separators, so
// that no line holds a control character and every reader splits it alike.
bool escaped_anyway(char32_t cp) {
  return cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

void append_escape(Line& out, char32_t cp) {
  char buf[16];  // room for any code point, though only small ones come
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  out += buf;
}

bool plain(char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

// Appends `text` as a JSON string; false when some of it was not well-formed
// UTF-8.
bool append_json_string(Line& out, std::string_view text) {
  bool well_formed = true;
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // Runs of plain ASCII, the common case, go in whole.
    std::size_t run = i;
    while (run < text.size() && plain(text[run])) ++run;
    if (run > i) {
      out.append(text, i, run - i);
      i = run;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = utf8_sequence(text.substr(i), cp);
    if (n == 0) {
      out += "\\ufffd";  // the bytes themselves are in the "_hex" field
      well_formed = false;
      ++i;
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp < 0x20 || escaped_anyway(cp)) {
      append_escape(out, cp);
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  out += '"';
  return well_formed;
}

// `field` is what goes before the value, the comma and the quoted key and
// its colon: ",\"width\":". One append for it keeps a line cheap to build.
void append_key(Line& out, std::string_view field) { out.append(field); }

// Without printf: a batch run writes a line per file, and its cost should
// stay a small part of the file's check.
void append_digits(Line& out, unsigned long long v) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

void append_number(Line& out, std::string_view field, unsigned long long v) {
  append_key(out, field);
  append_digits(out, v);
}

void append_bool(Line& out, std::string_view field, bool v) {
  append_key(out, field);
  out += v ? "true" : "false";
}

void append_text(Line& out, std::string_view field, std::string_view v) {
  append_key(out, field);
  append_json_string(out, v);
}

// A name as the line's first field, "key": the text, and when it is not
// well-formed UTF-8 also "key_hex": every byte of it in hex, so that a script
// gets it back exactly.
void append_name(Line& out, std::string_view key, std::string_view name) {
  out += '"';
  out += key;
  out += "\":";
  if (append_json_string(out, name)) return;
  out += ",\"";
  out += key;
  out += "_hex\":\"";
  static const char digits[] = "0123456789abcdef";
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  out += '"';
}

// The packed date and time as ISO 8601 local time, "YYYY-MM-DDThh:mm:ss".
void append_iso_date(Line& out, std::uint16_t date, std::uint16_t time) {
  const unsigned parts[] = {dos_year(date), dos_month(date),  dos_day(date),
                            dos_hour(time), dos_minute(time), dos_second(time)};
  const char after[] = "--T::";
  append_key(out, ",\"date\":");
  out += '"';
  append_digits(out, parts[0]);
  for (int i = 1; i < 6; ++i) {
    out += after[i - 1];
    out += static_cast<char>('0' + parts[i] / 10 % 10);
    out += static_cast<char>('0' + parts[i] % 10);
  }
  out += '"';
}

void append_facts(Line& out, const FileReport& r, const ResultsFacts& facts) {
  if (!facts.screen) return;
  append_text(out, ",\"type\":", r.signature);
  append_number(out, ",\"file_size\":", r.file_size);
  append_iso_date(out, r.file_date, r.file_time);
  append_number(out, ",\"width\":", r.width);
  append_number(out, ",\"height\":", r.height);
  append_bool(out, ",\"global_map\":", r.global_map);
  if (!facts.colors) return;
  append_number(out, ",\"colors\":", r.colors);
  if (facts.giflite) append_bool(out, ",\"giflite\":", r.giflite);
  if (facts.walk) {
    append_key(out, ",\"interlaced\":");
    out += '[';
    for (std::size_t i = 0; i < facts.rows.size(); ++i) {
      if (i) out += ',';
      out += facts.rows[i] ? "true" : "false";
    }
    out += ']';
    append_number(out, ",\"frames\":", facts.frames);
    append_number(out, ",\"canvas\":[", r.canvas_width);
    append_number(out, ",", r.canvas_height);
    out += ']';
    append_number(out, ",\"total_pixels\":", r.total_pixels);
    if (r.gif_end != 0) append_number(out, ",\"after_trailer\":", r.file_size - r.gif_end);
    if (r.payload_count != 0) {
      append_key(out, ",\"payloads\":");
      out += '[';
      for (std::size_t i = 0; i < r.payload_count; ++i) {
        out += i ? ",{" : "{";
        append_text(out, "\"kind\":", payload_words(r.payloads[i].kind));
        append_number(out, ",\"offset\":", r.payloads[i].offset);
        out += '}';
      }
      out += ']';
    }
  }
  if (!facts.decode_warnings.empty()) {
    append_key(out, ",\"decode_warnings\":");
    out += '[';
    for (std::size_t i = 0; i < facts.decode_warnings.size(); ++i) {
      const ImageData& w = facts.decode_warnings[i];
      out += i ? ",{" : "{";
      append_number(out, "\"image\":", w.image);
      append_text(out, ",\"warning\":", lzw_words(w.result.verdict));
      out += '}';
    }
    out += ']';
  }
  if (!facts.measured) return;
  append_number(out, ",\"image_size\":", r.image_size);
  append_bool(out, ",\"trimmed\":", r.trimmed);
}

void append_flags(Line& out, std::uint8_t failed) {
  append_key(out, ",\"flags\":");
  out += '[';
  static const char letters[] = "WHCSYG";
  bool first = true;
  for (Check c : all_checks) {
    if (!(failed & weight(c))) continue;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += letters[unsigned(c)];
    out += '"';
  }
  out += ']';
}

// The line begun: its "{". One buffer serves every line.
Line& begin_line() {
  static Line line;
  line.clear();
  line += '{';
  return line;
}

}  // namespace

bool ResultsFile::open(const std::string& path, bool to_standard_output) {
  if (!lines_.take(to_standard_output ? file_open_standard_output() : open_results_output(path),
                   "\n"))
    return false;
  lines_.gather();
  return true;
}

bool ResultsFile::file_line(const FileReport& r, const ResultsFacts& facts, const CheckEnd& end) {
  if (!is_open()) return true;
  Line& line = begin_line();
  append_name(line, "path", r.open_path);
  append_number(line, ",\"status\":", static_cast<unsigned>(end.status));
  if (end.failure != Failure::none) append_text(line, ",\"failure\":", failure_words(end.failure));
  if (end.failure == Failure::bad_image_data && facts.decode_failed) {
    const ImageData& d = facts.decode_failure;
    append_number(line, ",\"decode\":{\"image\":", d.image);
    append_number(line, ",\"offset\":", d.result.offset);
    append_text(line, ",\"reason\":", lzw_words(d.result.verdict));
    line += '}';
  }
  if (end.failure == Failure::too_large && r.limit) {
    append_text(line, ",\"limit\":{\"name\":", limit_words(r.limit->name));
    append_number(line, ",\"max\":", r.limit->max);
    append_number(line, ",\"found\":", r.limit->found);
    append_number(line, ",\"offset\":", r.limit->offset);
    line += '}';
  }
  if (facts.judged) append_flags(line, facts.failed);
  append_facts(line, r, facts);
  line += "}\n";
  return lines_.write({line.data(), line.size()});
}

bool ResultsFile::run_line(std::string_view key, std::string_view subject, int status,
                           std::string_view words) {
  if (!is_open()) return true;
  Line& line = begin_line();
  append_name(line, key, subject);
  append_number(line, ",\"status\":", static_cast<unsigned>(status));
  append_text(line, ",\"failure\":", words);
  line += "}\n";
  return lines_.write({line.data(), line.size()});
}
