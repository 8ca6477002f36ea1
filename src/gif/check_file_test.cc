#include "gif/check_file.h"

#include <gtest/gtest.h>

#include <string>

#include "gif/exit_status.h"
#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "report/console_rules.h"
#include "report/log.h"

namespace {

CheckOptions minimums(std::uint16_t width, std::uint16_t height, bool relaxed = false) {
  CheckOptions o;
  o.min_width = width;
  o.min_height = height;
  o.relaxed = relaxed;
  return o;
}

// The check comes back with the file's verdict in single-file mode as well
// as in batch mode: only the run driver ends the process.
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
      {"cut short", picture.substr(0, picture.size() - 3), {}, Failure::eof_image_data,
       exit_status::invalid_gif},
      {"passes", picture, {}, Failure::none, exit_status::passed},
      {"too narrow and too short", picture, minimums(9, 5), Failure::none, 1 + 2},
      {"too narrow, relaxed", picture, minimums(9, 0, true), Failure::none,
       exit_status::relaxed_dimensions},
  };
  console_rules.quiet = true;
  for (const Case& c : cases) {
    TempDir dir;
    FileReport r;
    r.name = "T.GIF";
    r.path = r.open_path = dir.file("t.gif");
    if (!c.bytes.empty()) write_file(r.open_path, c.bytes);
    r.file_size = c.bytes.size();
    for (bool batch : {false, true}) {
      CheckOptions o = c.options;
      o.quiet = true;
      o.batch = batch;
      const CheckEnd end = check_file(r, o);
      EXPECT_EQ(end.failure, c.failure) << c.what;
      EXPECT_EQ(end.status, c.status) << c.what;
      EXPECT_FALSE(end.log_failed) << c.what;
    }
  }
}

// A record the log cannot take stops the check and says so; the log is
// closed, so later lines go nowhere.
TEST(CheckFile, LogThatCannotBeWrittenIsReported) {
  TempDir dir;
  FileReport r;
  r.name = "T.GIF";
  r.path = r.open_path = dir.file("t.gif");
  const std::string picture = gifgen::picture_gif(8, 4);
  write_file(r.open_path, picture);
  r.file_size = picture.size();
  console_rules.quiet = true;
  ASSERT_EQ(open_log("/dev/full"), LogOpen::opened);
  CheckOptions o;
  o.quiet = o.log_enabled = true;
  EXPECT_TRUE(check_file(r, o).log_failed);
  EXPECT_FALSE(check_file(r, o).log_failed);
}

}  // namespace
