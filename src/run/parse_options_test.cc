#include "run/parse_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/arguments.h"

namespace {

CheckOptions scan(std::vector<const char*> args) {
  args.insert(args.begin(), {"pictoll", "X.GIF"});
  return parse_options(int(args.size()), args.data()).options;
}

// Argument 1 says what the run is; the options are scanned only for a run
// that checks files, and a batch is a list or a pattern with '*'.
TEST(ParseOptions, ArgumentOneSortsTheRun) {
  if (!platform_takes_names_literally()) GTEST_SKIP() << "POSIX's reading of argument 1";
  const std::string named = ::testing::TempDir() + "parse_options_named*.gif";
  std::ofstream(named) << "x";
  using Kind = RunRequest::Kind;
  struct Case {
    std::vector<const char*> args;
    Kind kind;
    std::string subject;
    bool batch, quiet;
  };
  const Case cases[] = {
      {{}, Kind::usage, "", false, false},
      {{"--help", "/q"}, Kind::help, "", false, false},
      {{"--version", "/q"}, Kind::version, "", false, false},
      {{"--files0-from=-", "/q"}, Kind::list, "-", true, true},
      {{"--files0-from=", "/q"}, Kind::list, "", true, true},
      {{named.c_str(), "/q"}, Kind::named, named, false, true},
      {{"nothere*.gif", "/q"}, Kind::pattern, "nothere*.gif", true, true},
      {{"nothere.gif", "/q"}, Kind::pattern, "nothere.gif", false, true},
      {{"--helpx"}, Kind::pattern, "--helpx", false, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "pictoll");
    const RunRequest r = parse_options(int(args.size()), args.data());
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.subject, c.subject);
    EXPECT_EQ(r.options.batch, c.batch);
    EXPECT_EQ(r.options.quiet, c.quiet);
    EXPECT_FALSE(r.refusal);
  }
  std::remove(named.c_str());
}

struct NumberCase {
  const char* arg;
  std::uint16_t width, height, colors, year;
  std::uint32_t size;
};

TEST(ParseOptions, NumbersLettersAndWrapAround) {
  const NumberCase cases[] = {
      {"/W640", 640, 0, 0, 0, 0},
      {"/w640", 640, 0, 0, 0, 0},
      {"/w640h480", 640, 0, 0, 0, 0},  // one option per argument
      {"/w640x", 640, 0, 0, 0, 0},
      {"/w", 0, 0, 0, 0, 0},
      {"/w  +12", 12, 0, 0, 0, 0},
      {"/w-1", 65535, 0, 0, 0, 0},
      {"/w70000", 70000 - 65536, 0, 0, 0, 0},
      {"/w4294967297", 1, 0, 0, 0, 0},  // 32-bit wrap first, then 16 bits
      {"/H480", 0, 480, 0, 0, 0},
      {"/c256", 0, 0, 256, 0, 0},
      {"/s3000", 0, 0, 0, 0, 3000},
      {"/s-1", 0, 0, 0, 0, 4294967295u},
      {"/s4294967296", 0, 0, 0, 0, 0},
      {"/y93", 0, 0, 0, 1993, 0},
      {"/y", 0, 0, 0, 1900, 0},
      {"/y0", 0, 0, 0, 1900, 0},
      {"/y1899", 0, 0, 0, 3799, 0},
      {"/y1900", 0, 0, 0, 1900, 0},
      {"/y2001", 0, 0, 0, 2001, 0},
      {"/y65535", 0, 0, 0, 65535, 0},
      {"/y-1", 0, 0, 0, 65535, 0},
      {"/xy", 0, 0, 0, 1900, 0},  // x passed over, y takes the empty rest
      {"/9w5", 5, 0, 0, 0, 0},
      {"/", 0, 0, 0, 0, 0},
      {"/x", 0, 0, 0, 0, 0},
      {"w640", 0, 0, 0, 0, 0},  // no slash: not an option
  };
  for (const NumberCase& c : cases) {
    CheckOptions o = scan({c.arg});
    EXPECT_EQ(o.min_width, c.width) << c.arg;
    EXPECT_EQ(o.min_height, c.height) << c.arg;
    EXPECT_EQ(o.min_colors, c.colors) << c.arg;
    EXPECT_EQ(o.min_year, c.year) << c.arg;
    EXPECT_EQ(o.min_size, c.size) << c.arg;
  }
}

// A minimum whose value is no number is refused, naming the argument: a
// gate that took "/w=640" for no minimum would admit every file. An empty
// value is still no minimum, but not when the number follows as its own
// argument.
TEST(ParseOptions, MistypedMinimumsAreRefused) {
  struct Case {
    std::vector<const char*> args;
    const char* refused;  // the argument named, or nullptr
  };
  const Case cases[] = {
      {{"/w=640"}, "/w=640"},
      {{"/width640"}, "/width640"},
      {{"/wabc"}, "/wabc"},
      {{"/H:480"}, "/H:480"},
      {{"/c#256"}, "/c#256"},
      {{"/s--5"}, "/s--5"},  // one sign only
      {{"/s+-5"}, "/s+-5"},
      {{"/y 19 95"}, nullptr},
      {{"/y ninety"}, "/y ninety"},
      {{"/xw=5"}, "/xw=5"},   // the first option letter is the minimum's
      {{"/w 640"}, nullptr},  // one argument: blanks, then the number
      {{"/w", "640"}, "/w"},
      {{"/q", "/h", "480", "/w=1"}, "/h"},  // the first in order
      {{"/w=1", "/h", "480"}, "/w=1"},
      {{"/w", "/q"}, nullptr},    // an empty value: no minimum
      {{"/w", "640x"}, nullptr},  // no number alone: passed over as before
      {{"/q", "640"}, nullptr},
      {{"/l", "640"}, nullptr},
      {{"/w-1"}, nullptr},
      {{"/w  +12"}, nullptr},
      {{"/w640x"}, nullptr},
      {{"/lw=5"}, nullptr},  // a log named "w=5"
      {{"/xy"}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), {"pictoll", "X.GIF"});
    const Refusal refusal = parse_options(int(args.size()), args.data()).refusal;
    if (c.refused == nullptr) {
      EXPECT_FALSE(refusal) << c.args[0] << " refused";
      continue;
    }
    EXPECT_EQ(refusal.why, Refusal::Why::bad_value) << c.args[0];
    EXPECT_STREQ(refusal.argument, c.refused) << c.args[0];
  }
}

// The upload gate's options: limits with an optional k, m or g, the end of
// the GIF, payloads. A value that is not as they take is refused, naming
// the argument: a gate must not run without the limit it was given.
TEST(ParseOptions, GateOptionsAndTheirBadValues) {
  struct Case {
    const char* arg;
    std::uint64_t CheckOptions::*field;  // nullptr: no limit
    std::uint64_t value;                 // 0: refused
  };
  const auto w = &CheckOptions::max_width, f = &CheckOptions::max_frames,
             p = &CheckOptions::max_pixels, t = &CheckOptions::max_total_pixels;
  const Case cases[] = {
      {"--max-width=640", w, 640},
      {"--max-height=480", &CheckOptions::max_height, 480},
      {"--max-pixels=100m", p, 100'000'000},
      {"--max-pixels=100M", p, 100'000'000},
      {"--max-frames=1k", f, 1'000},
      {"--max-total-pixels=2G", t, 2'000'000'000},
      {"--max-total-pixels=9223372036854775807", t, 9223372036854775807u},
      {"--max-total-pixels=9223372036854775808", t, 0},
      {"--max-total-pixels=9223372036854776k", t, 0},
      {"--max-total-pixels=9223372036854775k", t, 9223372036854775000u},
      {"--max-frames=0", f, 0},
      {"--max-frames=0k", f, 0},
      {"--max-frames=", f, 0},
      {"--max-frames=k", f, 0},
      {"--max-frames=1kk", f, 0},
      {"--max-frames=-1", f, 0},
      {"--max-frames=+1", f, 0},
      {"--max-frames= 1", f, 0},
      {"--max-pixels=1x", p, 0},
      {"--max-pixels=1.5m", p, 0},
  };
  for (const Case& c : cases) {
    std::vector<const char*> args = {"pictoll", "X.GIF", c.arg};
    const RunRequest r = parse_options(int(args.size()), args.data());
    if (c.value == 0) {
      EXPECT_EQ(r.refusal.why, Refusal::Why::bad_value) << c.arg;
      EXPECT_STREQ(r.refusal.argument, c.arg);
    } else {
      EXPECT_FALSE(r.refusal) << c.arg;
      EXPECT_EQ(r.options.*c.field, c.value) << c.arg;
    }
  }
  EXPECT_EQ(scan({"--max-frames=5", "--max-frames=7"}).max_frames, 7u);  // the last counts

  using Mode = CheckOptions::AfterTrailer;
  EXPECT_EQ(scan({}).after_trailer, Mode::walk);
  EXPECT_EQ(scan({"--after-trailer=cut"}).after_trailer, Mode::cut);
  EXPECT_EQ(scan({"--after-trailer=reject", "--after-trailer=walk"}).after_trailer, Mode::walk);
  EXPECT_EQ(scan({"--after-trailer=reject"}).after_trailer, Mode::reject);
  for (const char* bad : {"--after-trailer=drop", "--after-trailer=", "--after-trailer=CUT"}) {
    std::vector<const char*> args = {"pictoll", "X.GIF", bad};
    EXPECT_EQ(parse_options(3, args.data()).refusal.why, Refusal::Why::bad_value) << bad;
  }
  EXPECT_FALSE(scan({}).deny_payloads);
  EXPECT_TRUE(scan({"--deny-payloads"}).deny_payloads);
}

// --jobs=N takes 1 to 256, in plain digits; anything else is refused as a
// gate's bad value is, and no --jobs leaves the default (0: every
// processor the process may use).
TEST(ParseOptions, JobsAndTheirBadValues) {
  EXPECT_EQ(scan({}).jobs, 0u);
  EXPECT_EQ(scan({"--jobs=1"}).jobs, 1u);
  EXPECT_EQ(scan({"--jobs=256"}).jobs, 256u);
  EXPECT_EQ(scan({"--jobs=8", "--jobs=3"}).jobs, 3u);  // the last counts
  for (const char* bad : {"--jobs=0", "--jobs=257", "--jobs=", "--jobs=-1", "--jobs=+2",
                          "--jobs=4k", "--jobs= 4", "--jobs=99999999999"}) {
    std::vector<const char*> args = {"pictoll", "X.GIF", bad};
    const RunRequest r = parse_options(3, args.data());
    EXPECT_EQ(r.refusal.why, Refusal::Why::bad_value) << bad;
    EXPECT_STREQ(r.refusal.argument, bad);
  }
}

TEST(ParseOptions, SwitchesTakeOnlyTheFirstLetter) {
  CheckOptions o = scan({"/qr"});
  EXPECT_TRUE(o.quiet);
  EXPECT_FALSE(o.relaxed);
  for (const char* arg : {"/xq", "/-q", "//q", "/Q"}) EXPECT_TRUE(scan({arg}).quiet) << arg;

  o = scan({"/g", "/I", "/m", "/R", "/t"});
  EXPECT_TRUE(o.giflite_check && o.skip_integrity && o.mono && o.relaxed && o.trim);
  EXPECT_FALSE(o.quiet || o.log_enabled);

  // Letters that are no options change nothing.
  o = scan({"/abdefjknopuvxz", "/ABDEFJKNOPUVXZ"});
  CheckOptions none;
  EXPECT_EQ(o.min_width, none.min_width);
  EXPECT_FALSE(o.quiet || o.mono || o.trim || o.log_enabled || o.giflite_check);
}

TEST(ParseOptions, LogPathIsTakenAsTyped) {
  CheckOptions o = scan({"/lGif.Log"});
  EXPECT_TRUE(o.log_enabled);
  EXPECT_EQ(o.log_path, "Gif.Log");
  o = scan({"/l"});
  EXPECT_TRUE(o.log_enabled);
  EXPECT_EQ(o.log_path, "");
  o = scan({"/x-l/tmp/a b%s.log"});
  EXPECT_EQ(o.log_path, "/tmp/a b%s.log");
  EXPECT_FALSE(o.trim);  // the rest of the argument belongs to the log option
}

TEST(ParseOptions, LastOccurrenceWinsAndSwitchesStayOn) {
  CheckOptions o = scan({"/w640", "/w800", "/la", "/lb", "/q", "/q"});
  EXPECT_EQ(o.min_width, 800);
  EXPECT_EQ(o.log_path, "b");
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(scan({"/w640", "/w"}).min_width, 0);  // back to no minimum
}

TEST(ParseOptions, PatternIsNeverScanned) {
  // An absolute path must not switch on trimming or a log.
  const char* args[] = {"pictoll", "/tmp/lib/x.gif", "other"};
  const CheckOptions o = parse_options(3, args).options;
  EXPECT_FALSE(o.trim || o.log_enabled || o.mono);
}

// The results file is a POSIX long option, from argument 2 on on every
// system; other "--" arguments, and slashes inside them, change nothing.
TEST(ParseOptions, ResultsFileIsALongOption) {
  CheckOptions o = scan({"--results=Out/R.jsonl"});
  EXPECT_TRUE(o.results_enabled);
  EXPECT_EQ(o.results_path, "Out/R.jsonl");
  o = scan({"--results=a", "/q", "--results=b"});
  EXPECT_EQ(o.results_path, "b");
  EXPECT_TRUE(o.quiet);
  o = scan({"--results="});
  EXPECT_TRUE(o.results_enabled);  // an empty path, which cannot be opened
  EXPECT_EQ(o.results_path, "");
  for (const char* arg : {"--results", "--resultsx=a", "--RESULTS=a", "-results=a", "--other=/t",
                          "--/w640", "--results/t"}) {
    o = scan({arg});
    EXPECT_FALSE(o.results_enabled) << arg;
    EXPECT_FALSE(o.trim) << arg;
    EXPECT_EQ(o.min_width, 0) << arg;
  }
  o = scan({"--results=/t/w640"});  // the rest is the path
  EXPECT_FALSE(o.trim);
  EXPECT_EQ(o.min_width, 0);
  EXPECT_EQ(o.results_path, "/t/w640");

  const char* first[] = {"pictoll", "--results=r.jsonl", "/q"};
  o = parse_options(3, first).options;
  EXPECT_FALSE(o.results_enabled);  // argument 1 is the pattern
}

}  // namespace
