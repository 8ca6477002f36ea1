#include "report/log.h"

#include <gtest/gtest.h>

#include "platform/dos_time.h"

namespace {

// Takes year, month, day, while the log shows month-day-year.
constexpr auto dos_date = dos_pack_date;

TEST(LogLayout, RecordFields) {
  struct Case {
    const char* name;
    std::uint64_t size;
    std::uint16_t date, width, height, colors;
    const char* expected;
  } cases[] = {
      {"SUNSET.GIF", 6000, dos_date(1994, 3, 15), 640, 480, 256,
       "SUNSET.GIF       6000  03-15-94   640  480  256  "},
      {"SMALL.GIF", 1600, dos_date(1993, 6, 2), 320, 200, 16,
       "SMALL.GIF        1600  06-02-93   320  200   16  "},
      // Twelve characters leave two blanks; longer names widen the field.
      {"ABCDEFGH.GIF", 1, dos_date(1980, 1, 1), 1, 1, 2,
       "ABCDEFGH.GIF        1  01-01-80     1    1    2  "},
      {"a-rather-long-name.gif", 1234567, dos_date(1999, 12, 31), 1, 2, 4,
       "a-rather-long-name.gif 1234567  12-31-99     1    2    4  "},
      // Years from 2000 on take three digits and push the rest right.
      {"NEW.GIF", 12345678, dos_date(2004, 7, 9), 65535, 40000, 256,
       "NEW.GIF        12345678  07-09-104 65535 40000  256  "},
      // Control bytes from outside are shown as '?'; '%' is literal.
      {"a\nb%s.gif", 5, dos_date(2000, 1, 1), 0, 0, 2,
       "a?b%s.gif           5  01-01-100     0    0    2  "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(record_fields(c.name, c.size, c.date, c.width, c.height, c.colors), c.expected);
}

TEST(LogLayout, FailureLinePadsTo48Columns) {
  EXPECT_EQ(failure_line("C:\\GIFS\\BROKEN.GIF", "UNEXPECTED EOF"),
            "C:\\GIFS\\BROKEN.GIF                               UNEXPECTED EOF\n");
  // Longer than the 48 columns, so no padding is added and a single blank still parts subject and
  // words.
  std::string long_subject(60, 'x');
  EXPECT_EQ(failure_line(long_subject, "NOT FOUND"), long_subject + " NOT FOUND\n");
  // Nine characters remain after filtering, so 39 blanks pad the subject before the separating
  // one.
  EXPECT_EQ(failure_line("a\x1b[31m\x7f%d", "NOT FOUND"),
            "a?[31m?%d" + std::string(48 - 9, ' ') + " NOT FOUND\n");
}

TEST(LogLayout, HeaderTitlesEndInTheirColumns) {
  std::string first(log_header.substr(0, log_header.find('\n')));
  // The columns add up from the field widths: 14 + 7 = 21 for the size, 21 + 2 + 8 = 31 for the
  // date, 31 + 6 = 37 for the width, 37 + 5 + 5 = 47 for the colours.
  EXPECT_EQ(first.find("SIZE") + 4, 21u);
  EXPECT_EQ(first.find("DATE") + 4, 31u);
  EXPECT_EQ(first.find(" X ") + 2, 37u);
  EXPECT_EQ(first.find("CLR") + 3, 47u);
  // This title is checked by its start: two blanks follow column 47, so its first letter stands in
  // column 50.
  EXPECT_EQ(first.find("FAIL-FLAGS") + 1, 50u);
  EXPECT_EQ(log_header.size(), first.size() + 1 + 80 + 1);
}

}  // namespace
