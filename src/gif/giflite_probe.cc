#include "gif/giflite_probe.h"

#include "report/console_rules.h"

namespace {

bool mark_follows(GifStream& s) {
  if (read_byte(s) != 0xFF) return false;  // application extension label
  if (read_byte(s) != 11) return false;    // block size
  for (char c : {'G', 'I', 'F', 'L', 'I', 'T', 'E'})
    if (read_byte(s) != c) return false;
  return true;
}

}  // namespace

void probe_giflite(GifStream& s, FileReport& r, int last_byte) {
  std::uint64_t saved = stream_tell(s);
  bool introducer = last_byte == 0x21 || scan_for_byte(s, 0x21) >= 0;
  r.giflite = introducer && mark_follows(s);
  stream_seek(s, saved);
  report_row("GifLite'd", "........", r.giflite ? "yes" : "no");
}
