#include "gif/verdict.h"

#include "gif/exit_status.h"

Verdict judge(const FileReport& r, const CheckOptions& o) {
  const bool below[] = {
      o.min_width != 0 && r.width < o.min_width,    o.min_height != 0 && r.height < o.min_height,
      o.min_colors != 0 && r.colors < o.min_colors, o.min_size != 0 && r.file_size < o.min_size,
      o.min_year != 0 && file_year(r) < o.min_year, o.giflite_check && r.giflite,
  };
  Verdict v;
  for (Check c : all_checks)
    if (below[unsigned(c)]) v.failed = std::uint8_t(v.failed | weight(c));
  v.status = v.failed;
  // Relaxed mode: one code for the dimensions (whatever size and year did)
  // and one above it for the GifLite mark.
  const std::uint8_t dimensions =
      weight(Check::width) | weight(Check::height) | weight(Check::colors);
  if (o.relaxed && v.failed_check(Check::giflite))
    v.status = exit_status::relaxed_giflite;
  else if (o.relaxed && (v.failed & dimensions))
    v.status = exit_status::relaxed_dimensions;
  return v;
}
