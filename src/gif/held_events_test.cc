#include "gif/held_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gif/check_file.h"
#include "gifgen/gif_builder.h"
#include "gifgen/lzw.h"
#include "harness/recorded_events.h"

namespace {

using gifgen::GifBuilder;
using gifgen::ImageSpec;

// A 4 x 2 image of `codes` (minimum code size 2: 4 clears, 5 ends) with a
// local table of 1 << (bits + 1) entries.
ImageSpec coded(const std::vector<int>& codes, int table_bits = 0) {
  ImageSpec s;
  s.width = 4;
  s.height = 2;
  s.packed = 0x80 | table_bits;
  s.code_stream = gifgen::pack_codes(2, codes).bytes;
  return s;
}

// A whole check held and replayed tells what it told as it went, in the same
// order, each event with the facts as they stood then: the colours read from
// the header, though the walk raises them after.
TEST(HeldEvents, ReplayTellsTheCheckAsItWasTold) {
  const ImageSpec sound = coded({4, 0, 1, 2, 3, 0, 1, 2, 3, 5}, 7);
  const ImageSpec warning = coded({4, 0, 1, 2, 3, 0, 1, 2, 3});
  const ImageSpec bad = coded({4, 0, 7, 1, 5});
  const GifBuilder head = std::move(GifBuilder{}.header("GIF89a", 4, 2, 0x80).color_table(2));
  struct Case {
    const char* what;
    std::string bytes;
    bool trim;
  } cases[] = {
      {"images with warnings, excess after the trailer",
       GifBuilder(head)
           .image(warning)
           .comment("c")
           .image(sound)
           .image(warning)
           .trailer()
           .raw("xyz")
           .data,
       false},
      {"damage in the second image",
       GifBuilder(head).image(warning).image(bad).image(sound).trailer().data, false},
      {"a cut refused, then the verdict", GifBuilder(head).image(sound).trailer().raw("xyz").data,
       true},
      {"not a GIF", "GIF88a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckOptions o;
    o.decode = o.giflite_check = o.batch = true;
    o.trim = c.trim;
    o.min_colors = 16;
    FileReport r;
    r.name = "T.GIF";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    RecordedEvents live;
    check_bytes(r, bytes, c.bytes.size(), o, live);
    HeldEvents held;
    check_bytes(r, bytes, c.bytes.size(), o, held);
    r = FileReport{};  // the replay tells only what it holds
    for (int replay = 0; replay < 2; ++replay) {
      RecordedEvents later;
      held.replay(later);
      EXPECT_EQ(later.told, live.told);
    }
    held.clear();
    RecordedEvents none;
    held.replay(none);
    EXPECT_TRUE(none.told.empty());
  }
}

// For a listener that keeps the first rows and warnings only, the rest of
// the rows are counted, in the order they came among the image data held,
// and the other warnings are dropped; image data that failed is always
// held. A listener that keeps every row can have only max_rows held.
TEST(HeldEvents, KeepsWhatTheListenerKeeps) {
  const auto data = [](std::uint64_t image, bool failed) {
    return ImageData{image, {LzwVerdict::no_end_code, 40 + image, 8}, failed};
  };
  HeldEvents held(EventsKept{2, 1});
  EXPECT_EQ(held.image_room(), EventsKept::all);
  held.walk_begun();
  held.image_seen(true);
  held.image_data_checked(data(1, false));
  held.image_seen(false);
  held.image_seen(true);
  held.image_data_checked(data(3, false));
  held.images_counted(5);
  held.image_seen(true);
  held.image_data_checked(data(9, true));
  RecordedEvents told;
  told.keeps = held.kept();
  held.replay(told);
  EXPECT_EQ(told.told, (std::vector<std::string>{"walk", "image interlaced", "data 1 warning at 41",
                                                 "image", "counted 7", "data 9 failed at 49"}));

  HeldEvents every_row;
  EXPECT_EQ(every_row.image_room(), HeldEvents::max_rows);
  every_row.image_seen(false);
  every_row.images_counted(2);
  EXPECT_EQ(every_row.image_room(), HeldEvents::max_rows - 3);
  HeldEvents just_enough(EventsKept{HeldEvents::max_rows, 0});
  EXPECT_EQ(just_enough.image_room(), EventsKept::all);
}

}  // namespace
