#include "platform/dos_time.h"

#include <gtest/gtest.h>

namespace {

TEST(DosTime, PacksEachFieldInItsBitsAndClampsToTheRange) {
  constexpr std::uint16_t first_date = (0 << 9) | (1 << 5) | 1;
  constexpr std::uint16_t last_date = (127 << 9) | (12 << 5) | 31;
  constexpr std::uint16_t last_time = (23 << 11) | (59 << 5) | 29;
  const struct {
    const char* name;
    CalendarTime when;
    std::uint16_t date, time;
  } cases[] = {
      {"the first moment", {1980, 1, 1, 0, 0, 0}, first_date, 0},
      {"an odd second is the even one before it", {1980, 1, 1, 0, 0, 1}, first_date, 0},
      {"every field apart",
       {2043, 11, 30, 17, 45, 20},
       (63 << 9) | (11 << 5) | 30,
       (17 << 11) | (45 << 5) | 10},
      {"a day in 1994",
       {1994, 3, 15, 10, 20, 31},
       (14 << 9) | (3 << 5) | 15,
       (10 << 11) | (20 << 5) | 15},
      {"leap day 1980", {1980, 2, 29, 12, 0, 0}, (0 << 9) | (2 << 5) | 29, 12 << 11},
      {"leap day 2000",
       {2000, 2, 29, 23, 59, 58},
       (20 << 9) | (2 << 5) | 29,
       (23 << 11) | (59 << 5) | 29},
      {"leap day 2104", {2104, 2, 29, 0, 0, 2}, (124 << 9) | (2 << 5) | 29, 1},
      {"a leap second is the second before",
       {2016, 12, 31, 23, 59, 60},
       (36 << 9) | (12 << 5) | 31,
       (23 << 11) | (59 << 5) | 29},
      {"the last moment", {2107, 12, 31, 23, 59, 59}, last_date, last_time},
      {"late in 2107", {2107, 12, 31, 23, 59, 58}, last_date, last_time},
      {"mid-2107", {2107, 6, 15, 12, 0, 0}, (127 << 9) | (6 << 5) | 15, 12 << 11},
      {"the last second before 1980", {1979, 12, 31, 23, 59, 59}, first_date, 0},
      {"mid-1979", {1979, 6, 1, 12, 30, 0}, first_date, 0},
      {"year 0", {0, 7, 4, 8, 0, 0}, first_date, 0},
      {"far in the past", {-2000000000LL, 1, 1, 0, 0, 0}, first_date, 0},
      {"the first moment after 2107", {2108, 1, 1, 0, 0, 0}, last_date, last_time},
      {"year 9999", {9999, 3, 3, 3, 3, 3}, last_date, last_time},
      {"past what an int holds", {3000000000LL, 1, 1, 0, 0, 0}, last_date, last_time},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DosDateTime packed = dos_pack(c.when);
    EXPECT_EQ(packed.date, c.date);
    EXPECT_EQ(packed.time, c.time);
  }
  EXPECT_EQ(DosDateTime{}.date, first_date);
  EXPECT_EQ(DosDateTime{}.time, 0);
}

}  // namespace
