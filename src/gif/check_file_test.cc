#include "gif/check_file.h"

#include <gtest/gtest.h>

#include <string>

#include "gif/exit_status.h"
#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/recorded_events.h"

namespace {

// A 0 leaves that minimum unasked: the relaxed case passes height 0, so only the width can miss.
CheckOptions minimums(std::uint16_t width, std::uint16_t height, bool relaxed = false) {
  CheckOptions o;
  o.min_width = width;
  o.min_height = height;
  o.relaxed = relaxed;
  return o;
}

// The check comes back with the file's verdict in single-file mode as well
// as in batch mode, from a file or from bytes: only the run driver ends the
// process, and nothing of the check is process-wide.
TEST(CheckFile, ReturnsTheStatusASingleFileRunEndsWith) {
  const std::string picture = gifgen::picture_gif(8, 4);
  struct Case {
    const char* what;
    std::string bytes;  // empty: no file at all
    CheckOptions options;
    Failure failure;
    int status;
  } cases[] = {
      {"no file", "", {}, Failure::could_not_open, exit_status::cannot_open},
      {"not a GIF", "GIF88a and more", {}, Failure::not_a_gif, exit_status::invalid_gif},
      {"cut short",
       picture.substr(0, picture.size() - 3),
       {},
       Failure::eof_image_data,
       exit_status::invalid_gif},
      {"passes", picture, {}, Failure::none, exit_status::passed},
      {"too narrow and too short", picture, minimums(9, 5), Failure::none, 1 + 2},
      {"too narrow, relaxed", picture, minimums(9, 0, true), Failure::none,
       exit_status::relaxed_dimensions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FileReport r;
    r.name = "T.GIF";
    r.path = r.open_path = dir.file("t.gif");
    if (!c.bytes.empty()) write_file(r.open_path, c.bytes);
    for (bool batch : {false, true}) {
      CheckOptions o = c.options;
      o.batch = batch;
      RecordedEvents events;
      const CheckEnd end = check_file(r, o, events);
      EXPECT_EQ(end.failure, c.failure);
      EXPECT_EQ(end.status, c.status);
      EXPECT_EQ(events.failures.size(), c.failure == Failure::none ? 0u : 1u);
      EXPECT_EQ(events.judged_it, c.failure == Failure::none);
      if (c.bytes.empty()) continue;
      RecordedEvents from_memory;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
      const CheckEnd same = check_bytes(r, bytes, c.bytes.size(), o, from_memory);
      EXPECT_EQ(same.failure, end.failure);
      EXPECT_EQ(same.status, end.status);
      EXPECT_EQ(from_memory.rows, events.rows);
    }
  }
}

}  // namespace
