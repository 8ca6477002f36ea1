#include "report/check_report.h"

#include <gtest/gtest.h>

#include <string>

#include "gif/check_file.h"
#include "gifgen/gif_builder.h"
#include "harness/fixture.h"

namespace {

// A record the log cannot take stops the report and says so; the log is
// closed, so the next file's lines go nowhere.
TEST(CheckReport, LogThatCannotBeWrittenIsReported) {
  TempDir dir;
  FileReport r;
  r.name = "T.GIF";
  r.path = r.open_path = dir.file("t.gif");
  write_file(r.open_path, gifgen::picture_gif(8, 4));
  CheckOptions o;
  o.quiet = o.log_enabled = true;
  Log log;
  ResultsFile results;
  ASSERT_EQ(log.open("/dev/full"), LogOpen::opened);
  CheckReport first(o, log, results);
  first.begin_file();
  check_file(r, o, first);
  EXPECT_TRUE(first.log_failed());
  EXPECT_FALSE(log.is_open());
  CheckReport next(o, log, results);
  next.begin_file();
  check_file(r, o, next);
  EXPECT_FALSE(next.log_failed());
}

}  // namespace
