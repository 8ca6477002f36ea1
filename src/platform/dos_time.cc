/*
 * Packs a calendar time, choosing by the year alone between two fixed limits and the fields as
 * given.
 */
#include "platform/dos_time.h"

DosDateTime dos_pack(const CalendarTime& t) {
  DosDateTime packed;
  if (t.year < 1980) {
    packed.date = dos_pack_date(1980, 1, 1);
    packed.time = dos_pack_time(0, 0, 0);
  } else if (t.year > 2107) {
    packed.date = dos_pack_date(2107, 12, 31);
    packed.time = dos_pack_time(23, 59, 58);
  } else {
    // The range checks above make this narrowing lossless.
    packed.date = dos_pack_date(static_cast<int>(t.year), t.month, t.day);
    packed.time = dos_pack_time(t.hour, t.minute, t.second > 59 ? 59 : t.second);
  }
  return packed;
}
