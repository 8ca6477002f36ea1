// The upload gate: the facts a site needs before it hands a file on to a
// decoder (the frames, the canvas, the pixels a decoder makes, the bytes
// after the trailer, hidden payloads), the limits that stop decompression
// bombs where they go over, the end of the GIF, and the colour-table
// warnings of the image data check. Results lines are read with a JSON
// parser, as a script reads them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gate_fixtures.h"
#include "gifgen/gif_builder.h"
#include "gifgen/lzw.h"
#include "harness/fixture.h"
#include "harness/json.h"
#include "harness/run.h"
#include "pictoll_test_util.h"

namespace {

using gifgen::GifBuilder;
using gifgen::ImageSpec;
using pictoll_test::count_of;
using pictoll_test::run_plain;

using gifgen::constant_data;
using gifgen::frames_gif;

ImageSpec frame(unsigned left, unsigned top, unsigned width, unsigned height) {
  return gifgen::constant_frame(left, top, width, height);
}
GifBuilder screen(unsigned width, unsigned height) {
  return gifgen::two_colour_screen(width, height);
}
std::string small_gif() { return gifgen::one_pixel_gif(); }
std::uint64_t descriptor_of(int n, unsigned width, unsigned height) {
  return gifgen::frames_gif_descriptor(n, width, height);
}

struct Checked {
  int status = -1;
  std::string out;   // report and messages
  std::string line;  // the results line
  Json json;
  std::string bytes;  // the file after the run
};

// One single-file run of `bytes` as x.gif, quiet unless `loud`, with a
// results file.
Checked check(const std::string& bytes, std::vector<std::string> options, bool loud = false) {
  TempDir dir;
  write_file(dir.file("x.gif"), bytes);
  set_mtime(dir.file("x.gif"), 2001, 6, 15);
  std::vector<std::string> args = {"x.gif", "--results=r.jsonl"};
  if (!loud) args.push_back("/q");
  args.insert(args.end(), options.begin(), options.end());
  const RunResult r = run_plain(dir, args);
  Checked c;
  c.status = r.status;
  c.out = r.out + r.err;
  if (::access(dir.file("r.jsonl").c_str(), F_OK) == 0) c.line = read_file(dir.file("r.jsonl"));
  if (!c.line.empty() && c.line.back() == '\n') c.line.pop_back();
  if (std::optional<Json> j = parse_json(c.line)) c.json = *j;
  c.bytes = read_file(dir.file("x.gif"));
  return c;
}

std::optional<std::uint64_t> number(const Json& j, const char* key) {
  const Json* v = j.get(key);
  return v ? v->as_u64() : std::nullopt;
}

std::string text(const Json& j, const char* key) {
  const Json* v = j.get(key);
  return v && v->type == Json::Type::string ? v->text : "(none)";
}

// "kind@offset,..." of the line's payloads, "" when it has none.
std::string payloads(const Json& j) {
  const Json* p = j.get("payloads");
  if (!p) return "";
  std::string s;
  for (const Json& item : p->items) {
    if (!s.empty()) s += ',';
    s += text(item, "kind");
    s += '@';
    s += std::to_string(number(item, "offset").value_or(0));
  }
  return s;
}

// The facts of every walked file: frames, the canvas, the pixels a decoder
// makes, and the bytes after the first trailer, after "interlaced".
TEST(Gate, EveryWalkedFileTellsWhatADecoderMakes) {
  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t frames, width, height, total;
    std::optional<std::uint64_t> after;
  };
  const std::string small = small_gif();
  const Case cases[] = {
      {"one pixel", small, 1, 1, 1, 1, 0},
      {"padded", small + std::string(5, '\0'), 1, 1, 1, 1, 5},
      {"three frames", frames_gif(3, 4, 2), 3, 4, 2, 24, 0},
      {"a frame past the screen",
       screen(1, 1).image(frame(60000, 60000, 4000, 4000)).trailer().data, 1, 64000, 64000,
       std::uint64_t{64000} * 64000, 0},
      {"a screen larger than its frame", screen(300, 200).image(frame(0, 0, 1, 1)).trailer().data,
       1, 300, 200, 60000, 0},
      {"no trailer", small.substr(0, small.size() - 1), 1, 1, 1, 1, std::nullopt},
      {"two trailers", small + ";;", 1, 1, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Checked r = check(c.bytes, {});
    ASSERT_EQ(r.json.type, Json::Type::object) << r.line;
    EXPECT_EQ(number(r.json, "frames"), c.frames) << r.line;
    const Json* canvas = r.json.get("canvas");
    ASSERT_TRUE(canvas && canvas->items.size() == 2) << r.line;
    EXPECT_EQ(canvas->items[0].as_u64(), c.width);
    EXPECT_EQ(canvas->items[1].as_u64(), c.height);
    EXPECT_EQ(number(r.json, "total_pixels"), c.total) << r.line;
    EXPECT_EQ(number(r.json, "after_trailer"), c.after) << r.line;
    EXPECT_EQ(r.json.get("payloads"), nullptr) << r.line;
  }
  // In the line's order, and none of it without a walk.
  const Checked r = check(small, {});
  EXPECT_NE(
      r.line.find(
          R"("interlaced":[false],"frames":1,"canvas":[1,1],"total_pixels":1,"after_trailer":0,)"),
      std::string::npos)
      << r.line;
  const Checked skipped = check(small, {"/i"});
  for (const char* key : {"frames", "canvas", "total_pixels", "after_trailer", "payloads"})
    EXPECT_EQ(skipped.json.get(key), nullptr) << key << " " << skipped.line;
}

// Decompression bombs: admitted as they are today, with and without
// --decode; with limits each fails where it goes over, as a damaged file
// fails: 250, its message, nothing cut.
TEST(Gate, BombsFailWhereTheyGoOverALimit) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* limit;
    std::uint64_t max, found, offset;
  };
  const std::vector<std::string> gate = {"--max-pixels=100m", "--max-frames=1000"};
  const Case cases[] = {
      {"a 65535 x 65535 screen", screen(65535, 65535).image(frame(0, 0, 1, 1)).trailer().data,
       "pixels", 100'000'000, std::uint64_t{65535} * 65535, 6},
      {"a 12000 x 12000 frame", frames_gif(1, 12000, 12000), "pixels", 100'000'000, 144'000'000, 6},
      {"a 4000 x 4000 frame at 60000,60000 behind a 1 x 1 screen",
       screen(1, 1).image(frame(60000, 60000, 4000, 4000)).trailer().data, "pixels", 100'000'000,
       std::uint64_t{64000} * 64000, 19},
      {"10,000 frames of 256 x 256", frames_gif(10000, 256, 256), "frames", 1000, 1001,
       descriptor_of(1001, 256, 256)},
      {"10,000 frames of 1 x 1", frames_gif(10000, 1, 1), "frames", 1000, 1001,
       descriptor_of(1001, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(c.bytes, {}).status, 0);
    EXPECT_EQ(check(c.bytes, {"--decode"}).status, 0);
    const Checked r = check(c.bytes, gate, true);
    EXPECT_EQ(r.status, 250) << r.out;
    EXPECT_NE(r.out.find("\r\n\nERROR! x.gif is too large!\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(text(r.json, "failure"), "TOO LARGE") << r.line;
    const Json* limit = r.json.get("limit");
    ASSERT_NE(limit, nullptr) << r.line;
    EXPECT_EQ(text(*limit, "name"), c.limit);
    EXPECT_EQ(number(*limit, "max"), c.max);
    EXPECT_EQ(number(*limit, "found"), c.found);
    EXPECT_EQ(number(*limit, "offset"), c.offset);
    EXPECT_EQ(check(c.bytes, gate).out, "") << "quiet";
  }
}

// The walk ends where the file goes over: a file of 10,000 frames is read
// no further than a buffer past its 101st with --max-frames=100.
TEST(Gate, TheWalkStopsAtTheLimit) {
  const std::string reason = strace_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  if (!program_launcher().empty()) GTEST_SKIP() << "strace follows the program's own system calls";
  TempDir dir;
  const std::string bytes = frames_gif(10000, 256, 256);
  write_file(dir.file("x.gif"), bytes);
  RunOptions o;
  o.terminal = false;
  o.program = strace_path();
  o.args = {"-f",           "-qq",
            "-o",           dir.file("strace.out"),
            "-P",           dir.file("x.gif"),
            "-e",           "trace=read,pread64",
            program_path(), dir.file("x.gif"),
            "/q",           "--max-frames=100"};
  o.env = {"ASAN_OPTIONS=detect_leaks=0"};  // strace holds ptrace
  o.cwd = dir.path();
  const RunResult r = run_program(o);
  EXPECT_EQ(r.status, 250) << r;
  std::uint64_t read = 0;
  const std::string trace = read_file(dir.file("strace.out"));
  for (std::size_t at = 0; (at = trace.find(") = ", at)) != std::string::npos; at += 4)
    read += std::strtoull(trace.c_str() + at + 4, nullptr, 10);
  EXPECT_GT(read, descriptor_of(101, 256, 256)) << trace;
  EXPECT_LT(read, descriptor_of(101, 256, 256) + (std::uint64_t{1} << 20)) << "of " << bytes.size();
}

// The end of the GIF. walk, the default, is the design's: on past every
// trailer, what follows the last ';' the excess. cut ends the GIF at its
// first trailer: the rest is excess, cut with /t. reject fails any byte
// after the first trailer.
TEST(Gate, TheEndOfTheGifInEachMode) {
  const std::string small = small_gif();
  std::string pk = std::string("PK\x03\x04", 4) + "archive bytes";
  struct Case {
    const char* what;
    std::string after;
    int walk;  // status by default; cut admits them all
    const char* walk_failure;
    const char* payload;  // found after the trailer, in every mode
  };
  const Case cases[] = {
      {"nothing", "", 0, "", ""},
      {"zero padding", std::string(4, '\0'), 0, "", ""},
      {"PHP without a ';'", "<?php echo 1 ?>", 0, "", "php"},
      {"PHP with a ';'", "<?php echo 1; ?>", 250, "UNEXPECTED DATA FOUND", "php"},
      {"an archive", pk, 0, "", "archive"},
      {"a whole GIF", small, 250, "UNEXPECTED DATA", "gif"},
      {"an image", GifBuilder{}.image(frame(0, 0, 1, 1)).data, 0, "", ""},
      {"a comment without its length byte", "\x21\xfe", 250, "UNEXPECTED EOF", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = small + c.after;
    const std::uint64_t end = small.size();
    const std::string expected_payload =
        c.payload[0] ? std::string(c.payload) + "@" + std::to_string(small.size()) : "";

    const Checked walk = check(bytes, {});
    EXPECT_EQ(walk.status, c.walk) << walk.line;
    if (c.walk_failure[0]) {
      EXPECT_EQ(text(walk.json, "failure"), c.walk_failure);
    }
    EXPECT_EQ(payloads(walk.json), c.walk == 0 ? expected_payload : payloads(walk.json))
        << walk.line;

    const Checked cut = check(bytes, {"--after-trailer=cut"});
    EXPECT_EQ(cut.status, 0) << cut.line;
    EXPECT_EQ(number(cut.json, "image_size"), end) << cut.line;
    EXPECT_EQ(number(cut.json, "after_trailer"), c.after.size()) << cut.line;
    EXPECT_EQ(number(cut.json, "frames"), 1u) << "nothing after the trailer is walked";
    EXPECT_EQ(payloads(cut.json), expected_payload) << cut.line;

    const Checked trimmed = check(bytes, {"--after-trailer=cut", "/t"});
    EXPECT_EQ(trimmed.status, 0) << trimmed.line;
    EXPECT_EQ(trimmed.bytes, small);

    const Checked reject = check(bytes, {"--after-trailer=reject", "/t"}, true);
    EXPECT_EQ(reject.status, c.after.empty() ? 0 : 250) << reject.out;
    EXPECT_EQ(reject.bytes, bytes) << "never cut";
    if (!c.after.empty()) {
      EXPECT_EQ(text(reject.json, "failure"), "DATA AFTER TRAILER") << reject.line;
      EXPECT_NE(reject.out.find("\r\n\nERROR! Data after the trailer of x.gif!\r\n"),
                std::string::npos)
          << reject.out;
    }
  }
}

// Script and markup where a decoder passes over bytes: the first place of
// each kind, in extension data (sub-blocks joined) and after the trailer,
// and the signature read as a script. Listed always; with --deny-payloads
// the file fails where the first one is.
TEST(Gate, HiddenContentIsFoundAndDeniedOnRequest) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string marker;  // where the payload begins
    const char* kind;
  };
  auto with = [](auto add) {
    GifBuilder b = screen(1, 1);
    add(b);
    return b.image(frame(0, 0, 1, 1)).trailer().data;
  };
  const std::string small = small_gif();
  const Case cases[] = {
      {"PHP in a comment", with([](GifBuilder& b) { b.comment("hi <?PHP system($_GET[1]) ?>"); }),
       "<?PHP", "php"},
      {"a script split across two sub-blocks", with([](GifBuilder& b) {
         b.extension(0xFE, {"x<scr", "ipt>alert(1)</script>"});
       }),
       "<scr", "script"},
      {"HTML in an application extension",
       with([](GifBuilder& b) { b.application("XMPDataX", "MP1", "<html><body>"); }), "<html",
       "html"},
      {"javascript: in plain text",
       with([](GifBuilder& b) { b.extension(0x01, {std::string(12, '\0') + "javascript:x"}); }),
       "javascript:", "script"},
      {"an archive after the trailer", small + std::string("PK\x05\x06", 4), "PK", "archive"},
      {"a GIF that is a script",
       [] {
         std::string g = screen(0x2A2F, 1).image(frame(0, 0, 1, 1)).trailer().data;
         return g;
       }(),
       "/*", "script header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t at = c.bytes.find(c.marker);
    const std::string expected = std::string(c.kind) + "@" + std::to_string(at);
    const Checked found = check(c.bytes, {});
    EXPECT_EQ(found.status, 0) << found.line;
    EXPECT_EQ(payloads(found.json), expected) << found.line;
    const Checked denied = check(c.bytes, {"--deny-payloads"}, true);
    EXPECT_EQ(denied.status, 250) << denied.out;
    EXPECT_EQ(text(denied.json, "failure"), "HIDDEN CONTENT") << denied.line;
    EXPECT_EQ(payloads(denied.json), expected) << denied.line;
    EXPECT_NE(denied.out.find("\r\n\nERROR! Hidden content in x.gif!\r\n"), std::string::npos)
        << denied.out;
    EXPECT_EQ(check(c.bytes, {"--deny-payloads", "/i"}).status, 0)
        << "nothing walked, nothing looked for";
  }
  // Cut away, a payload after the trailer still fails the file: never cut
  // silently.
  const std::string gifar = small + std::string("PK\x03\x04", 4) + "class files";
  const Checked cut = check(gifar, {"--after-trailer=cut", "--deny-payloads", "/t"});
  EXPECT_EQ(cut.status, 250) << cut.line;
  EXPECT_EQ(cut.bytes, gifar);
  // Archives and GIFs count only after the trailer.
  const std::string in_comment =
      with([](GifBuilder& b) { b.comment(std::string("PK\x03\x04 GIF89a", 11)); });
  EXPECT_EQ(payloads(check(in_comment, {}).json), "");
}

// A long rest after the trailer is scanned on several threads: what they
// find, where, and the verdicts are those of one thread, with a marker
// split where two threads' pieces meet.
TEST(Gate, ALongRestIsScannedOnEveryJobAsOnOne) {
  const std::string small = small_gif();
  std::string rest(9u << 20, 'x');
  const std::size_t piece = 64 * 1024;                      // the threads' pieces
  const std::size_t split = 80 * piece - small.size() - 2;  // across a boundary
  rest.replace(0, 4, std::string("PK\x03\x04", 4));
  rest.replace(split, 5, "<?php");
  rest.replace(rest.size() - 7, 6, "GIF89a");
  const std::string gifar = small + rest;
  const std::string expected = "archive@" + std::to_string(small.size()) + ",php@" +
                               std::to_string(small.size() + split) + ",gif@" +
                               std::to_string(gifar.size() - 7);
  for (const char* mode : {"--after-trailer=cut", "--after-trailer=reject"}) {
    SCOPED_TRACE(mode);
    const Checked one = check(gifar, {mode, "--deny-payloads", "--jobs=1"});
    EXPECT_EQ(payloads(one.json), expected) << one.line;
    for (const char* jobs : {"--jobs=4", "--jobs=16"}) {
      const Checked many = check(gifar, {mode, "--deny-payloads", jobs});
      EXPECT_EQ(many.status, one.status) << jobs;
      EXPECT_EQ(many.line, one.line) << jobs;
    }
  }
}

// With --decode: a literal past the image's colour table, an image with no
// colour table at all, an image of width or height 0 are warnings, and
// failures with =strict.
TEST(Gate, ColourTableAndEmptyImageWarnings) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* warning;
    std::uint64_t offset;  // where the strict failure is told
  };
  ImageSpec past;  // codes 0 and 3 with two colours: 3 is past the table
  past.width = 2;
  past.data = gifgen::sub_blocks(gifgen::pack_codes(2, {4, 0, 3, 5}).bytes);
  past.terminator = false;
  const std::string past_gif = screen(2, 1).image(past).trailer().data;
  GifBuilder no_table;
  no_table.header("GIF89a", 1, 1, 0).image(frame(0, 0, 1, 1)).trailer();
  ImageSpec empty = frame(0, 0, 0, 1);
  const std::string empty_gif = screen(1, 1).image(empty).trailer().data;
  const Case cases[] = {
      {"a literal past the colour table", past_gif, "index beyond colour table",
       19 + 10 + 1 + 1 + 1},
      {"no colour table", no_table.data, "no colour table", 13},
      {"an empty image", empty_gif, "empty image", 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(c.bytes, {}).status, 0);
    const Checked warned = check(c.bytes, {"--decode"});
    EXPECT_EQ(warned.status, 0) << warned.line;
    const Json* w = warned.json.get("decode_warnings");
    ASSERT_TRUE(w && w->items.size() == 1) << warned.line;
    EXPECT_EQ(number(w->items[0], "image"), 1u);
    EXPECT_EQ(text(w->items[0], "warning"), c.warning);
    const Checked strict = check(c.bytes, {"--decode=strict"});
    EXPECT_EQ(strict.status, 250) << strict.line;
    EXPECT_EQ(text(strict.json, "failure"), "BAD IMAGE DATA");
    const Json* d = strict.json.get("decode");
    ASSERT_NE(d, nullptr) << strict.line;
    EXPECT_EQ(text(*d, "reason"), c.warning);
    EXPECT_EQ(number(*d, "offset"), c.offset) << strict.line;
  }
}

// Without the new options every fixture above ends as it did before they
// were built: only the results line has new fields.
TEST(Gate, TodaysStatusesStayWithoutTheNewOptions) {
  const std::string small = small_gif();
  const struct {
    std::string bytes;
    int status;
  } cases[] = {
      {small, 0},
      {small + "<?php echo 1 ?>", 0},
      {small + "<?php echo 1; ?>", 250},
      {small + std::string("PK\x03\x04", 4) + ";", 250},
      {small + small, 250},
      {small + GifBuilder{}.image(frame(0, 0, 1, 1)).data, 0},
      {small + "\x21\xfe", 250},
      {screen(65535, 65535).image(frame(0, 0, 1, 1)).trailer().data, 0},
      {frames_gif(10000, 1, 1), 0},
      {screen(0x2A2F, 1).image(frame(0, 0, 1, 1)).trailer().data, 0},
  };
  for (const auto& c : cases) {
    const Checked r = check(c.bytes, {}, true);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(check(c.bytes, {"--decode"}).status, c.status) << r.out;
  }
}

// A limit or mode mistyped is refused before anything is shown, as a
// minimum is: a gate must not run without the limit it was given.
TEST(Gate, BadValuesAreRefused) {
  TempDir dir;
  write_file(dir.file("x.gif"), small_gif() + std::string(3, '\0'));
  for (const char* bad :
       {"--max-frames=", "--max-frames=0", "--max-pixels=1x", "--after-trailer=drop"}) {
    const RunResult r = run_plain(dir, {"x.gif", "/t", bad});
    EXPECT_EQ(r.status, 255) << bad;
    EXPECT_EQ(r.out, std::string("\r\nERROR! Bad value in ") + bad + "!\r\n") << bad;
    EXPECT_EQ(read_file(dir.file("x.gif")).size(), small_gif().size() + 3)
        << "cut although refused";
  }
}

}  // namespace
