#include "platform/console_sgr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConsoleSgr, MapsPcAttributesToAnsiColours) {
  const struct {
    int attr;
    const char* sgr;
  } cases[] = {
      {7, "\x1b[0m"},         // the terminal's own colours
      {2, "\x1b[0;32;40m"},   // green
      {9, "\x1b[0;94;40m"},   // light blue: PC 1 is ANSI 4
      {10, "\x1b[0;92;40m"},  // light green
      {11, "\x1b[0;96;40m"},  // light cyan: PC 3 is ANSI 6
      {12, "\x1b[0;91;40m"},  // light red: PC 4 is ANSI 1
      {13, "\x1b[0;95;40m"},  // light magenta
      {14, "\x1b[0;93;40m"},  // yellow: PC 6 is ANSI 3
      {15, "\x1b[0;97;40m"},  // white
      {27, "\x1b[0;96;44m"},  // light cyan on blue
      {79, "\x1b[0;97;41m"},  // white on red
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(console_sgr_text(static_cast<std::uint8_t>(c.attr)).view()), c.sgr)
        << "attribute " << c.attr;
  }
}

}  // namespace
