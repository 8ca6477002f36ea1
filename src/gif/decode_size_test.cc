#include "gif/decode_size.h"

#include <gtest/gtest.h>

namespace {

TEST(DecodeSize, TheCanvasGrowsToHoldEveryFrame) {
  CheckOptions o;
  DecodeSize d(o);
  EXPECT_FALSE(d.screen(1, 1, 6));
  EXPECT_EQ(d.total_pixels(), 0u);
  EXPECT_FALSE(d.frame(60000, 60000, 4000, 4000, 13));
  EXPECT_EQ(d.canvas_width(), 64000u);
  EXPECT_EQ(d.canvas_height(), 64000u);
  EXPECT_FALSE(d.frame(0, 0, 65535, 10, 40));
  EXPECT_EQ(d.canvas_width(), 65535u);
  EXPECT_EQ(d.frames(), 2u);
  EXPECT_EQ(d.total_pixels(), std::uint64_t{2} * 65535 * 64000);
  // The largest canvas: frames at 65535,65535 of 65535 x 65535.
  DecodeSize big(o);
  big.screen(65535, 65535, 6);
  for (int i = 0; i < 5; ++i) big.frame(65535, 65535, 65535, 65535, 13);
  EXPECT_EQ(big.canvas_width(), 131070u);
  EXPECT_EQ(big.total_pixels(), std::uint64_t{5} * 131070 * 131070);
}

// Each limit fails where its figure first passes it, in the order they are
// named when several pass at once; the limit itself is allowed.
TEST(DecodeSize, TheFirstLimitPassedAndWhere) {
  struct Case {
    std::uint64_t CheckOptions::*limit;
    std::uint64_t max;
    std::optional<LimitName> at_screen;  // passed at the screen
    int at_frame;                        // else at this frame (1..3), 0: never
    std::uint64_t found;
  };
  // The screen is 100 x 50; frames of 10 x 10 at 0,0, 95,45 (canvas
  // 105 x 55) and 0,0.
  const Case cases[] = {
      {&CheckOptions::max_width, 100, std::nullopt, 2, 105},
      {&CheckOptions::max_width, 99, LimitName::width, 0, 100},
      {&CheckOptions::max_width, 105, std::nullopt, 0, 0},
      {&CheckOptions::max_height, 54, std::nullopt, 2, 55},
      {&CheckOptions::max_pixels, 5000, std::nullopt, 2, 105 * 55},
      {&CheckOptions::max_pixels, 4999, LimitName::pixels, 0, 5000},
      {&CheckOptions::max_frames, 2, std::nullopt, 3, 3},
      {&CheckOptions::max_frames, 3, std::nullopt, 0, 0},
      {&CheckOptions::max_total_pixels, 5000, std::nullopt, 2, 2 * 105 * 55},
      {&CheckOptions::max_total_pixels, 4999, std::nullopt, 1, 5000},
  };
  for (const Case& c : cases) {
    CheckOptions o;
    o.*c.limit = c.max;
    DecodeSize d(o);
    std::optional<LimitPassed> p = d.screen(100, 50, 6);
    EXPECT_EQ(p.has_value(), c.at_screen.has_value()) << c.max;
    if (p) {
      EXPECT_EQ(p->name, *c.at_screen);
      EXPECT_EQ(p->found, c.found);
      EXPECT_EQ(p->offset, 6u);
      continue;
    }
    const unsigned lefts[] = {0, 95, 0}, tops[] = {0, 45, 0};
    int at = 0;
    for (int f = 0; f < 3 && !p; ++f) {
      p = d.frame(std::uint16_t(lefts[f]), std::uint16_t(tops[f]), 10, 10, 100 + f);
      if (p) at = f + 1;
    }
    EXPECT_EQ(at, c.at_frame) << c.max;
    if (p) {
      EXPECT_EQ(p->found, c.found) << c.max;
      EXPECT_EQ(p->max, c.max);
      EXPECT_EQ(p->offset, 100u + at - 1);
    }
  }
  CheckOptions several;
  several.max_frames = 1;
  several.max_height = 10;
  DecodeSize d(several);
  EXPECT_EQ(d.screen(100, 50, 6)->name, LimitName::height);
}

}  // namespace
