// The packed date and time of DOS directory entries: the date holds the day
// in bits 0-4, the month in bits 5-8 and the years since 1980 in bits 9-15;
// the time the seconds halved in bits 0-4, the minute in bits 5-10 and the
// hour in bits 11-15.
#pragma once

#include <cstdint>

constexpr std::uint16_t dos_pack_date(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

constexpr std::uint16_t dos_pack_time(int hour, int minute, int second) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// The fields of a packed date and time.
constexpr unsigned dos_year(std::uint16_t date) { return (date >> 9) + 1980u; }
constexpr unsigned dos_month(std::uint16_t date) { return (date >> 5) & 15u; }
constexpr unsigned dos_day(std::uint16_t date) { return date & 31u; }
constexpr unsigned dos_hour(std::uint16_t time) { return time >> 11; }
constexpr unsigned dos_minute(std::uint16_t time) { return (time >> 5) & 63u; }
constexpr unsigned dos_second(std::uint16_t time) { return (time & 31u) * 2; }
// The year as the date row and the log's date column show it: the year
// minus 1900, so 2004 shows as 104.
constexpr unsigned dos_shown_year(std::uint16_t date) { return dos_year(date) - 1900; }

struct DosDateTime {
  std::uint16_t date = dos_pack_date(1980, 1, 1);
  std::uint16_t time = 0;
};

// A local calendar time as the system's calendar breaks it down: month 1-12,
// day 1-31, second 0-60 (60: a leap second).
struct CalendarTime {
  long long year = 1980;
  int month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};

// `t` packed, held to what a packed date can say: a time before 1980 is
// 1980-01-01 00:00:00, one after 2107 is 2107-12-31 23:59:58, and a leap
// second is taken as the second before it.
DosDateTime dos_pack(const CalendarTime& t);
