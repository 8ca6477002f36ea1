#include "gif/header.h"

#include <cstdio>
#include <cstring>

#include "platform/dos_time.h"
#include "report/console_rules.h"

namespace {

std::string number(unsigned long long v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llu", v);
  return buf;
}

}  // namespace

Failure read_header(GifStream& s, FileReport& r, CheckOptions& o,
                    int& last_byte) {
  unsigned char sig[6];
  for (unsigned char& c : sig) c = static_cast<unsigned char>(read_byte(s));
  std::memcpy(r.signature, sig, 6);
  r.signature[6] = '\0';
  if (std::memcmp(sig, "GIF87a", 6) != 0 && std::memcmp(sig, "GIF89a", 6) != 0)
    return Failure::not_a_gif;

  report_row("filename", ".........", outside(r.name));
  report_row("type", ".............", r.signature);
  report_row("file size", "........", number(r.file_size));

  r.file_date = r.stamp.dos_date;
  r.file_time = r.stamp.dos_time;
  char date[32];
  std::snprintf(date, sizeof date, "%02u-%02u-%u", dos_month(r.file_date),
                dos_day(r.file_date), dos_shown_year(r.file_date));
  report_row("date", ".............", date);

  r.width = read_word_le(s);
  if (o.min_width == 0) o.min_width = r.width;
  report_row("width", "............", number(r.width));
  r.height = read_word_le(s);
  if (o.min_height == 0) o.min_height = r.height;
  report_row("height", "...........", number(r.height));

  int packed = read_byte(s);  // -1 at end of file: every bit set
  r.global_map = (packed & 0x80) != 0;
  report_row("Global Map", ".......", r.global_map ? "yes" : "no");
  if (packed & 0x08) return Failure::reserved_bit;

  read_byte(s);  // background colour index
  r.colors = static_cast<std::uint16_t>(1u << ((packed & 7) + 1));
  report_row("colors", "...........", number(r.colors));

  int aspect = read_byte(s);
  if (aspect != 0) return Failure::reserved_byte;
  last_byte = aspect;

  if (r.global_map) {
    std::uint64_t table = 3ull * r.colors;
    last_byte = skip_bytes(s, table) == table ? s.buf[s.pos - 1] : -1;
  }
  return Failure::none;
}
