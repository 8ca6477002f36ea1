// The image data check through the whole program: what --decode and
// --decode=strict make of sound, damaged and merely sloppy code streams, in
// the report, the log and the results file, with /g's early walk, in quiet
// mode and in a batch; and that without the option nothing changes.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "gifgen/lzw.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "pictoll_test_util.h"

namespace {

using gifgen::GifBuilder;
using gifgen::ImageSpec;
using namespace pictoll_test;

constexpr int kClear = 4, kEnd = 5;  // of minimum code size 2

// A 4 x 2 picture whose one image holds `codes` (minimum code size 2).
std::string picture(const std::vector<int>& codes, unsigned height = 2) {
  ImageSpec image;
  image.width = 4;
  image.height = height;
  image.code_stream = gifgen::pack_codes(2, codes).bytes;
  return GifBuilder{}
      .header("GIF89a", 4, height, gifgen::screen_flags(true, 2))
      .color_table(4)
      .image(image)
      .trailer()
      .data;
}

struct Case {
  const char* what;
  std::string gif;
  const char* reason;  // what the check finds; "" for nothing
  bool damaged;        // fails by default too, not only when strict
};

std::vector<Case> cases() {
  return {
      {"eight literals and the end code", picture({kClear, 0, 1, 2, 3, 0, 1, 2, 3, kEnd}), "",
       false},
      {"a code above the next free slot", picture({kClear, 0, 7, 1, kEnd}), "bad code", true},
      {"the end code before the last pixel", picture({kClear, 0, 1, 2, kEnd}), "too few pixels",
       true},
      {"no end code", picture({kClear, 0, 1, 2, 3, 0, 1, 2, 3}), "no end code", false},
      {"a code after the last pixel", picture({kClear, 0, 1, 2, 3, 0, 1, 2, 3, 1, kEnd}),
       "extra pixels", false},
  };
}

std::string file_name(std::size_t i) {
  std::string name = "f";
  name += std::to_string(i);
  name += ".gif";
  return name;
}

std::string results_line(const TempDir& dir) {
  const std::string all = read_file(dir.file("r.jsonl"));
  return all.substr(0, all.find('\n'));
}

TEST(Decode, VerdictsDefaultAndStrict) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    for (const char* option : {"", "--decode", "--decode=strict"}) {
      SCOPED_TRACE(option);
      const bool checked = *option != '\0';
      const bool strict = checked && std::string(option) == "--decode=strict";
      const bool fails = checked && *c.reason && (c.damaged || strict);
      for (bool quiet : {false, true}) {
        TempDir dir;
        write_file(dir.file("x.gif"), c.gif);
        std::vector<std::string> args = {"x.gif", "/lrun.log", "--results=r.jsonl"};
        if (checked) args.push_back(option);
        if (quiet) args.push_back("/q");
        const RunResult r = run_plain(dir, args);
        EXPECT_EQ(r.status, fails ? 250 : 0) << r;
        const bool shown = r.out.find("ERROR! Bad image data in x.gif!") != std::string::npos;
        EXPECT_EQ(shown, fails && !quiet) << r;  // an integrity failure: silent in quiet mode
        const std::string log = read_file(dir.file("run.log"));
        EXPECT_EQ(log.find("BAD IMAGE DATA") != std::string::npos, fails && !quiet) << log;
        const std::string line = results_line(dir);
        if (fails) {
          EXPECT_NE(line.find(R"("failure":"BAD IMAGE DATA","decode":{"image":1,"offset":)"),
                    std::string::npos)
              << line;
          EXPECT_NE(line.find(std::string(R"("reason":")") + c.reason + "\"}"), std::string::npos)
              << line;
        } else if (checked && *c.reason) {
          EXPECT_NE(line.find(std::string(R"("decode_warnings":[{"image":1,"warning":")") +
                              c.reason + "\"}]"),
                    std::string::npos)
              << line;
        } else {
          EXPECT_EQ(line.find("decode"), std::string::npos) << line;
        }
      }
    }
  }
}

// A file that the check fails is damaged: /t leaves it whole; one with a
// warning is cut as any sound file.
TEST(Decode, OnlyWhatPassesIsCut) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string padded = c.gif + std::string(3, '\0');
    write_file(dir.file("x.gif"), padded);
    const RunResult r = run_plain(dir, {"x.gif", "/q", "/t", "--decode"});
    EXPECT_EQ(r.status, c.damaged ? 250 : 0) << r;
    EXPECT_EQ(read_file(dir.file("x.gif")), c.damaged ? padded : c.gif);
  }
}

// The fault's offset is the byte that holds the bad code's last bit; the
// image is counted from 1 over the file's images.
TEST(Decode, TheFaultsImageAndOffset) {
  ImageSpec sound;
  sound.width = 4;
  sound.height = 2;
  sound.pixels = std::string("\0\1\2\3\0\1\2\3", 8);
  ImageSpec bad = sound;
  bad.pixels.reset();
  const gifgen::PackedCodes packed = gifgen::pack_codes(2, {kClear, 0, 7, 1, kEnd});
  bad.code_stream = packed.bytes;
  GifBuilder head;
  head.header("GIF89a", 4, 2, gifgen::screen_flags(true, 2)).color_table(4);
  GifBuilder before_bad = head;
  before_bad.image(sound).image(sound);
  const std::size_t data_at = before_bad.size() + 10 + 1 + 1;  // descriptor, code size, length byte
  const std::string gif = before_bad.image(bad).trailer().data;
  TempDir dir;
  write_file(dir.file("x.gif"), gif);
  const RunResult r = run_plain(dir, {"x.gif", "/q", "--decode", "--results=r.jsonl"});
  EXPECT_EQ(r.status, 250) << r;
  const std::string want = R"("decode":{"image":3,"offset":)" +
                           std::to_string(data_at + packed.last_bit[2] / 8) +
                           R"(,"reason":"bad code"})";
  EXPECT_NE(results_line(dir).find(want), std::string::npos) << results_line(dir) << "\n" << want;
}

// /g makes the walk while it scans for the mark: the verdicts must be the
// same. A batch goes on after a damaged file.
TEST(Decode, WithTheProbesEarlyWalkAndInABatch) {
  TempDir dir;
  const std::vector<Case> all = cases();
  for (std::size_t i = 0; i < all.size(); ++i) write_file(dir.file(file_name(i)), all[i].gif);
  for (const char* option : {"--decode", "--decode=strict"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> singles, with_probe;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::string name = file_name(i);
      ::unlink(dir.file("r.jsonl").c_str());
      run_plain(dir, {name, "/q", option, "--results=r.jsonl"});
      singles.push_back(results_line(dir));
      ::unlink(dir.file("r.jsonl").c_str());
      run_plain(dir, {name, "/q", "/g", option, "--results=r.jsonl"});
      const std::string line = results_line(dir);
      const std::string_view field = R"(,"giflite":false)";
      const std::size_t mark = line.find(field);
      ASSERT_NE(mark, std::string::npos) << line;
      with_probe.push_back(line.substr(0, mark) + line.substr(mark + field.size()));
    }
    EXPECT_EQ(with_probe, singles);
    ::unlink(dir.file("r.jsonl").c_str());
    EXPECT_EQ(run_plain(dir, {"f*.gif", "/q", option, "--results=r.jsonl"}).status, 0);
    std::vector<std::string> batch;
    const std::string lines = read_file(dir.file("r.jsonl"));
    for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
      batch.push_back(lines.substr(at, end - at));
    EXPECT_EQ(batch, singles);
  }
}

}  // namespace
