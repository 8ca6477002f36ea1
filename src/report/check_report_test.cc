#include "report/check_report.h"

#include <gtest/gtest.h>

#include <string>

#include "gif/check_file.h"
#include "gif/held_events.h"
#include "gifgen/gif_builder.h"
#include "gifgen/lzw.h"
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

// A check held for a quiet report with a results file keeps only what the
// line lists of its images (the first rows and warnings; the rest counted)
// and, replayed, gives the line the check told as it went gives.
TEST(CheckReport, HeldCheckGivesTheResultsLineOfOneToldAsItWent) {
  TempDir dir;
  FileReport r;
  r.name = "T.GIF";
  r.path = r.open_path = dir.file("t.gif");
  gifgen::GifBuilder b;
  b.header("GIF89a", 4, 2, 0x81).color_table(4);  // the codes index all four
  for (int i = 0; i < 1500; ++i) {
    gifgen::ImageSpec image;
    image.width = 4;
    image.height = 2;
    image.packed = i % 3 == 0 ? 0x40 : 0;
    std::vector<int> codes = {4, 0, 1, 2, 3, 0, 1, 2, 3};
    if (i % 2 == 0) codes.push_back(5);  // the others lack their end code
    image.code_stream = gifgen::pack_codes(2, codes).bytes;
    b.image(image);
  }
  write_file(r.open_path, b.trailer().data);
  CheckOptions o;
  o.quiet = o.decode = o.results_enabled = true;
  Log log;
  auto line = [&](bool held) {
    ResultsFile results;
    const std::string path = dir.file(held ? "held.jsonl" : "live.jsonl");
    EXPECT_TRUE(results.open(path, false));
    CheckReport report(o, log, results);
    EXPECT_EQ(report.kept().rows, ResultsFacts::listed_images);
    EXPECT_EQ(report.kept().warnings, ResultsFacts::listed_images);
    report.begin_file();
    CheckEnd end;
    if (held) {
      HeldEvents events(report.kept());
      end = check_file(r, o, events);
      events.replay(report);
    } else {
      end = check_file(r, o, report);
    }
    EXPECT_TRUE(report.end_file(r, end));
    EXPECT_TRUE(results.flush());
    return read_file(path);
  };
  const std::string live = line(false);
  EXPECT_NE(live.find(R"("frames":1500)"), std::string::npos);
  EXPECT_NE(live.find(R"({"image":1500,"warning":)"), std::string::npos);
  EXPECT_EQ(line(true), live);
}

}  // namespace
