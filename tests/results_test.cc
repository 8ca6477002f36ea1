// The results file as scripts read it: one JSON object per line, each
// file's status the status its own single-file run ends with, and the file
// opened, refused and failed as the log is.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "harness/screen.h"
#include "pictoll_test_util.h"

namespace {

using Lines = std::vector<std::string>;

RunResult pictoll(const std::string& cwd, std::vector<std::string> args,
                  bool unprivileged = false) {
  RunOptions o;
  o.args = std::move(args);
  o.cwd = cwd;
  o.terminal = false;
  o.unprivileged = unprivileged;
  o.timeout_ms = 60000;
  return run_program(o);
}

Lines split_lines(const std::string& text) {
  Lines lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    EXPECT_NE(end, std::string::npos) << "a half line: " << escaped(text.substr(at));
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The value of a string field of one line, or "" when there is none. The
// program writes only \" \\ and \uXXXX escapes; of the last, only those
// below 0x80 come back as bytes here.
std::string text_field(const std::string& line, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  std::size_t at = line.find(start);
  if (at == std::string::npos) return "";
  std::string value;
  for (at += start.size(); at < line.size() && line[at] != '"'; ++at) {
    if (line[at] != '\\') {
      value += line[at];
    } else if (line[++at] == 'u') {
      value += static_cast<char>(std::stoi(line.substr(at + 1, 4), nullptr, 16));
      at += 4;
    } else {
      value += line[at];
    }
  }
  return value;
}

int status_field(const std::string& line) {
  const std::size_t at = line.find("\"status\":");
  return at == std::string::npos ? -1 : std::stoi(line.substr(at + 9));
}

// The path as the file was opened: from its hex bytes where it is no UTF-8.
std::string path_of(const std::string& line) {
  const std::string hex = text_field(line, "path_hex");
  if (hex.empty()) return text_field(line, "path");
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// --------------------------------------------------------------- fixtures
// A valid GIF89a of width x height with a global table of 1 << bits colours
// and one 1x1 image.
gifgen::GifBuilder gif_body(unsigned width, unsigned height, int bits) {
  gifgen::GifBuilder b;
  b.header("GIF89a", width, height, gifgen::screen_flags(true, bits)).color_table(1 << bits);
  return b;
}

std::string gif(unsigned width, unsigned height, int bits) {
  return gif_body(width, height, bits).image({}).trailer().data;
}

struct Fixture {
  std::string name;
  std::string bytes;
  int year = 1996;
};

// Every way a file's check can end, under names in name order.
std::vector<Fixture> fixtures() {
  const std::string ok = gif(320, 200, 4);
  return {
      {"a-ok.gif", ok},
      {"b-small-new.gif", gif(1, 1, 1), 2012},
      {"c-large-old.gif", gif(1024, 768, 8), 1989},
      {"d-broken.gif", gifgen::GifBuilder{ok}.truncate(ok.size() - 4).data},
      {"e-not-a-gif.gif", "GIF88a" + ok.substr(6)},
      {"f-reserved-bit.gif",
       gifgen::GifBuilder{}.header("GIF89a", 8, 8, 0x88).color_table(2).image({}).trailer().data},
      {"g-reserved-byte.gif", gifgen::GifBuilder{}
                                  .raw(std::string("GIF89a\x08\x00\x08\x00\x00\x00\x07", 13))
                                  .image({})
                                  .trailer()
                                  .data},
      {"h-padded.gif", ok + std::string(5, '\0')},
      {"i-marked.gif",
       gif_body(64, 64, 2).application("GIFLITE1", "1.0", "").image({}).trailer().data},
      {"j-interlaced.gif", gifgen::picture_gif(16, 16, 3, true)},
      {"k-no-trailer.gif", ok.substr(0, ok.size() - 1)},
      {"l-header-only.gif", "GIF89a\x40"},
      {"m-empty.gif", ""},
      {"n-stray-before-trailer.gif", ok.substr(0, ok.size() - 1) + "x;"},
      {"o-marked-padded.gif",
       gif_body(2000, 10, 3).application("GIFLITE1", "1.0", "").image({}).trailer().data + "zz"},
  };
}

void put(const TempDir& dir, const Fixture& f, mode_t mode = 0644) {
  write_file(dir.file(f.name), f.bytes);
  set_mtime(dir.file(f.name), f.year, 5, 4);
  ASSERT_EQ(::chmod(dir.file(f.name).c_str(), mode), 0);
}

void put_all(const TempDir& dir) {
  for (const Fixture& f : fixtures()) put(dir, f);
}

const std::vector<std::vector<std::string>> kOptionSets = {
    {},
    {"/w100", "/h100", "/y1995"},
    {"/r", "/w400", "/c64", "/s100"},
    {"/g"},
    {"/g", "/r", "/w500", "/y2000"},
    {"/t", "/s60"},
    {"/t", "/i", "/c256"},
    {"/i", "/g", "/r"},
    {"/q", "/w321", "/lrun.log"},
};

// Runs `pattern` as a batch with the results file, in a directory made by
// `make`, then each line's path in a single-file run of its own, with the
// same options, in a second directory made alike (a batch with /t has cut
// its files); the statuses must agree. Returns the batch's lines.
Lines expect_statuses_agree(const std::function<void(const TempDir&)>& make,
                            const std::string& pattern, const std::vector<std::string>& options,
                            bool unprivileged = false) {
  TempDir batch_dir, single_dir, out;
  make(batch_dir);
  make(single_dir);
  ::chmod(out.path().c_str(), 0777);
  const std::string results = out.file("results.jsonl");
  std::vector<std::string> args = {pattern};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("--results=" + results);
  const RunResult batch = pictoll(batch_dir.path(), args, unprivileged);
  EXPECT_EQ(batch.status, 0) << batch;
  const Lines lines = split_lines(read_file(results));
  for (const std::string& line : lines) {
    const std::string path = path_of(line);
    SCOPED_TRACE(line);
    std::vector<std::string> single = {path};
    single.insert(single.end(), options.begin(), options.end());
    const RunResult r = pictoll(single_dir.path(), single, unprivileged);
    EXPECT_EQ(status_field(line), r.status) << r;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += w + " ";
  return s;
}

// ------------------------------------------------------------------ tests

// Each file's line carries the status a single-file run of that file ends
// with: integrity failures 250, the shortfall sums, relaxed mode's 251 and
// 252, a file that cannot be opened, read or cut 255; every file gets its
// line, in the run's order, quiet or not.
TEST(Results, EachStatusIsTheSingleFileRunsStatus) {
  std::vector<std::vector<std::string>> sets = kOptionSets;
  if (testing_windows_build()) sets = {kOptionSets[1], kOptionSets[4], kOptionSets[5]};
  std::vector<std::string> names;
  for (const Fixture& f : fixtures()) names.push_back(f.name);
  for (const auto& options : sets) {
    SCOPED_TRACE(joined(options));
    const Lines lines = expect_statuses_agree(put_all, "*.gif", options);
    std::vector<std::string> paths;
    for (const std::string& line : lines) paths.push_back(path_of(line));
    EXPECT_EQ(paths, names);
  }
}

// Files the user may not read or cut: 255 in single-file mode, and a batch
// run's line says so too, though it goes on to the record of a refused cut.
// With `other_owner`, one more that the user may write but does not own.
void expect_unreadable_and_uncuttable_files_are_255(bool other_owner) {
  const auto make = [other_owner](const TempDir& dir) {
    const std::string ok = gif(320, 200, 4);
    put(dir, {"a-unreadable.gif", ok}, 0000);
    put(dir, {"b-read-only-padded.gif", ok + "pad"}, 0444);
    if (other_owner) put(dir, {"c-padded.gif", ok + "pad"}, 0666);
    put(dir, {"d-ok.gif", ok});
  };
  const std::size_t uncuttable = other_owner ? 2 : 1;
  for (const auto& options :
       std::vector<std::vector<std::string>>{{"/t", "/w999"}, {"/t", "/q", "/r"}, {}}) {
    SCOPED_TRACE(joined(options));
    const Lines lines = expect_statuses_agree(make, "*.gif", options, true);
    ASSERT_EQ(lines.size(), 2 + uncuttable);
    EXPECT_EQ(status_field(lines[0]), 255);
    EXPECT_EQ(text_field(lines[0], "failure"), "COULD NOT OPEN");
    if (options.empty()) continue;
    for (std::size_t i = 1; i <= uncuttable; ++i) {
      EXPECT_EQ(status_field(lines[i]), 255);
      EXPECT_EQ(text_field(lines[i], "failure"), "COULD NOT OPEN FILE");
      EXPECT_NE(lines[i].find("\"trimmed\":false"), std::string::npos) << lines[i];
    }
  }
}

TEST(Results, UnreadableAndReadOnlyFilesAre255) {
  const std::string reason = unprivileged_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  expect_unreadable_and_uncuttable_files_are_255(false);
}

TEST(Results, UnreadableReadOnlyAndOtherUsersFilesAre255) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsAnotherOwner;
  const std::string reason = unprivileged_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  expect_unreadable_and_uncuttable_files_are_255(true);
}

// A found path over 179 characters cannot be opened: 255, as the single-file
// run of that path refuses it.
TEST(Results, PathOver179CharactersIs255) {
  if (testing_windows_build()) GTEST_SKIP() << "long paths are the POSIX port's";
  const std::string sub = std::string(110, 'd');
  const auto make = [&](const TempDir& dir) {
    ASSERT_EQ(::mkdir(dir.file(sub).c_str(), 0755), 0);
    put(dir, {sub + "/" + std::string(60, 'n') + ".gif", gif(8, 8, 1)});
    put(dir, {sub + "/" + std::string(64, 'n') + ".gif", gif(8, 8, 1)});  // 179 in all
    put(dir, {sub + "/" + std::string(65, 'n') + ".gif", gif(8, 8, 1)});  // 180
  };
  const Lines lines = expect_statuses_agree(make, sub + "/*.gif", {"/w9"});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(status_field(lines[0]), 1);
  EXPECT_EQ(status_field(lines[1]), 1);
  EXPECT_EQ(status_field(lines[2]), 255);
}

// Real files from public test suites, under options that do not change them.
TEST(Results, CorpusStatusesAreTheSingleFileRunsStatuses) {
  const std::string corpus = corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  if (testing_windows_build()) GTEST_SKIP() << "the corpus is compared with the POSIX builds";
  for (const auto& options : std::vector<std::vector<std::string>>{
           {}, {"/w320", "/h240", "/c256", "/y2000"}, {"/g", "/r", "/w640"}, {"/i", "/q"}}) {
    SCOPED_TRACE(joined(options));
    const Lines lines = expect_statuses_agree([](const TempDir&) {}, corpus + "/*.gif", options);
    EXPECT_GT(lines.size(), 10u);
  }
}

// What each kind of ending tells: the log's words, the fail flags, and the
// facts as far as the report got.
TEST(Results, LinesHoldTheFailureTheFlagsAndTheFactsReached) {
  TempDir dir;
  put_all(dir);
  const RunResult r =
      pictoll(dir.path(), {"*.gif", "/g", "/w100", "/y1995", "/t", "--results=r.jsonl"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string screen = "\"date\":\"1996-05-04T12:00:00\"";
  const Lines expected = {
      R"({"path":"a-ok.gif","status":0,"flags":[],"type":"GIF89a","file_size":77,)" + screen +
          R"(,"width":320,"height":200,"global_map":true,"colors":16,"giflite":false,"interlaced":[false],"frames":1,"canvas":[320,200],"total_pixels":64000,"after_trailer":0,"image_size":77,"trimmed":false})",
      R"({"path":"b-small-new.gif","status":1,"flags":["W"],"type":"GIF89a","file_size":35,"date":"2012-05-04T12:00:00","width":1,"height":1,"global_map":true,"colors":2,"giflite":false,"interlaced":[false],"frames":1,"canvas":[1,1],"total_pixels":1,"after_trailer":0,"image_size":35,"trimmed":false})",
      R"({"path":"c-large-old.gif","status":16,"flags":["Y"],"type":"GIF89a","file_size":797,"date":"1989-05-04T12:00:00","width":1024,"height":768,"global_map":true,"colors":256,"giflite":false,"interlaced":[false],"frames":1,"canvas":[1024,768],"total_pixels":786432,"after_trailer":0,"image_size":797,"trimmed":false})",
      R"({"path":"d-broken.gif","status":250,"failure":"UNEXPECTED EOF","type":"GIF89a","file_size":73,)" +
          screen +
          R"(,"width":320,"height":200,"global_map":true,"colors":16,"giflite":false,"interlaced":[false],"frames":1,"canvas":[320,200],"total_pixels":64000})",
      R"({"path":"e-not-a-gif.gif","status":250,"failure":"NOT A GIF FILE"})",
      R"({"path":"f-reserved-bit.gif","status":250,"failure":"RESERVED ZERO BIT NOT ZERO","type":"GIF89a","file_size":35,)" +
          screen + R"(,"width":8,"height":8,"global_map":true})",
      R"({"path":"g-reserved-byte.gif","status":250,"failure":"RESERVED BYTE NOT ZERO","type":"GIF89a","file_size":29,)" +
          screen + R"(,"width":8,"height":8,"global_map":false,"colors":2})",
      R"({"path":"h-padded.gif","status":0,"flags":[],"type":"GIF89a","file_size":82,)" + screen +
          R"(,"width":320,"height":200,"global_map":true,"colors":16,"giflite":false,"interlaced":[false],"frames":1,"canvas":[320,200],"total_pixels":64000,"after_trailer":5,"image_size":77,"trimmed":true})",
      R"({"path":"i-marked.gif","status":33,"flags":["W","G"],"type":"GIF89a","file_size":56,)" +
          screen +
          R"(,"width":64,"height":64,"global_map":true,"colors":4,"giflite":true,"interlaced":[false],"frames":1,"canvas":[64,64],"total_pixels":4096,"after_trailer":0,"image_size":56,"trimmed":false})",
      R"({"path":"j-interlaced.gif","status":1,"flags":["W"],"type":"GIF89a","file_size":)" +
          std::to_string(fixtures()[9].bytes.size()) + "," + screen +
          R"(,"width":16,"height":16,"global_map":true,"colors":16,"giflite":false,"interlaced":[true,true,true],"frames":3,"canvas":[16,16],"total_pixels":768,"after_trailer":0,"image_size":)" +
          std::to_string(fixtures()[9].bytes.size()) + R"(,"trimmed":false})",
      R"({"path":"k-no-trailer.gif","status":250,"failure":"GIF FILE TERMINATOR NOT FOUND","type":"GIF89a","file_size":76,)" +
          screen +
          R"(,"width":320,"height":200,"global_map":true,"colors":16,"giflite":false,"interlaced":[false],"frames":1,"canvas":[320,200],"total_pixels":64000})",
      R"({"path":"l-header-only.gif","status":250,"failure":"RESERVED ZERO BIT NOT ZERO","type":"GIF89a","file_size":7,)" +
          screen + R"(,"width":65344,"height":65535,"global_map":true})",
      R"({"path":"m-empty.gif","status":250,"failure":"NOT A GIF FILE"})",
      R"({"path":"n-stray-before-trailer.gif","status":250,"failure":"UNEXPECTED DATA FOUND","type":"GIF89a","file_size":78,)" +
          screen +
          R"(,"width":320,"height":200,"global_map":true,"colors":16,"giflite":false,"interlaced":[false],"frames":1,"canvas":[320,200],"total_pixels":64000})",
      R"({"path":"o-marked-padded.gif","status":32,"flags":["G"],"type":"GIF89a","file_size":70,)" +
          screen +
          R"(,"width":2000,"height":10,"global_map":true,"colors":8,"giflite":true,"interlaced":[false],"frames":1,"canvas":[2000,10],"total_pixels":20000,"after_trailer":2,"image_size":68,"trimmed":true})",
  };
  EXPECT_EQ(split_lines(read_file(dir.file("r.jsonl"))), expected);

  // Quiet mode silences the console only; without the walk there are no
  // Interlaced rows to tell of.
  TempDir quiet;
  put_all(quiet);
  ASSERT_EQ(pictoll(quiet.path(),
                    {"*.gif", "/q", "/g", "/w100", "/y1995", "/t", "--results=r.jsonl"})
                .status,
            0);
  EXPECT_EQ(split_lines(read_file(quiet.file("r.jsonl"))), expected);
  ASSERT_EQ(pictoll(quiet.path(), {"a-ok.gif", "/i", "--results=i.jsonl"}).status, 0);
  EXPECT_EQ(
      read_file(quiet.file("i.jsonl")),
      R"({"path":"a-ok.gif","status":0,"flags":[],"type":"GIF89a","file_size":77,)" + screen +
          R"(,"width":320,"height":200,"global_map":true,"colors":16,"image_size":77,"trimmed":false})"
          "\n");
}

// The results file is an addition: what the run shows, writes to the log,
// cuts and ends with stays as it is without it.
// A line stays bounded whatever the file holds: the images' lists stop at
// the first 1,000 images, and `frames` counts them all.
TEST(Results, ManyFramesKeepTheLineBounded) {
  TempDir dir;
  gifgen::GifBuilder b;
  b.header("GIF89a", 1, 1, gifgen::screen_flags(true, 1)).color_table(2);
  constexpr int frames = 1500;
  for (int i = 0; i < frames; ++i) {
    gifgen::ImageSpec frame;
    frame.packed = i % 3 == 0 ? 0x40 : 0;     // interlaced
    frame.data = std::string("\x01\x04", 2);  // a clear code and one pixel: no end code
    b.image(frame);
  }
  write_file(dir.file("many.gif"), b.trailer().data);
  const RunResult r = pictoll(dir.path(), {"many.gif", "/q", "--decode", "--results=r.jsonl"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string line = read_file(dir.file("r.jsonl"));
  std::string listed;
  for (int i = 0; i < 1000; ++i) listed += i == 0 ? "true" : i % 3 == 0 ? ",true" : ",false";
  EXPECT_NE(line.find("\"interlaced\":[" + listed + "],\"frames\":1500,"), std::string::npos)
      << line;
  EXPECT_EQ(pictoll_test::count_of(line, "\"warning\":\"no end code\""), 1000u);
  EXPECT_NE(line.find("{\"image\":1000,\"warning\":\"no end code\"}]"), std::string::npos) << line;
}

TEST(Results, ReportLogAndStatusAreUnchanged) {
  for (const auto& options :
       std::vector<std::vector<std::string>>{{"*.gif", "/w100", "/t", "/lrun.log"},
                                             {"*.gif", "/q", "/lrun.log"},
                                             {"d-broken.gif", "/lrun.log"},
                                             {"i-marked.gif", "/g", "/r", "/lrun.log"}}) {
    SCOPED_TRACE(joined(options));
    TempDir plain, with;
    put_all(plain);
    put_all(with);
    std::vector<std::string> args = options;
    args.insert(args.begin() + 1, "--results=r.jsonl");
    const RunResult a = pictoll(plain.path(), options);
    const RunResult b = pictoll(with.path(), args);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(read_file(plain.file("run.log")), read_file(with.file("run.log")));
    EXPECT_EQ(read_file(plain.file("h-padded.gif")), read_file(with.file("h-padded.gif")));
    EXPECT_FALSE(read_file(with.file("r.jsonl")).empty());
  }
}

// Results on standard output: "--results=-", or a path that is the very file
// standard output writes to (here redirected into a regular file, which a
// second open would write over). The results lines go there, whole and
// alone; the report goes to standard error, in colour where that is a
// terminal. Log and status stay as they are.
TEST(Results, ResultsOnStandardOutputSendTheReportToStandardError) {
  const std::vector<std::string> options = {"*.gif", "/w100", "/t", "/lrun.log"};
  struct Case {
    const char* what;
    const char* results;
    bool redirected;  // standard output into out.txt, as a shell does it
    bool terminal;    // standard error is the terminal
  } cases[] = {
      {"-, to a pipe", "-", false, false},
      {"-, report on the terminal", "-", false, true},
      {"/dev/stdout redirected into a file", "/dev/stdout", true, false},
      {"the file standard output is redirected into", "out.txt", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (testing_windows_build() && std::string_view(c.results) == "/dev/stdout") continue;
    TempDir plain, dir;
    put_all(plain);
    put_all(dir);
    RunOptions o;
    o.terminal = c.terminal;
    o.cwd = plain.path();
    o.args = options;
    o.args.push_back("--results=r.jsonl");
    const RunResult expected = run_program(o);
    ASSERT_EQ(expected.status, 0) << expected;
    o.cwd = dir.path();
    o.capture_stdout = c.terminal;  // the terminal is standard error's only
    o.args.back() = std::string("--results=") + c.results;
    if (c.redirected) pictoll_test::redirect_standard_output(o, "out.txt");
    const RunResult r = run_program(o);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(c.redirected ? read_file(dir.file("out.txt")) : r.out,
              read_file(plain.file("r.jsonl")));
    if (c.terminal) {
      EXPECT_EQ(escaped(r.terminal), escaped(expected.terminal));
      // In colour (Wine's console sets each colour on its own).
      EXPECT_NE(r.terminal.find(testing_windows_build() ? "\x1b[44m" : "\x1b[0;"),
                std::string::npos);
    } else {
      EXPECT_EQ(r.err, expected.out);
    }
    EXPECT_EQ(read_file(dir.file("run.log")), read_file(plain.file("run.log")));
    EXPECT_EQ(::access(dir.file("-").c_str(), F_OK), -1);
  }
}

// The run's own failures get a line each: a pattern that matches nothing,
// and a log that cannot be opened or written.
TEST(Results, NotFoundAndLogFailuresHaveTheirLines) {
  TempDir dir;
  put(dir, {"a.gif", gif(8, 8, 1)});
  put(dir, {"b.gif", gif(8, 8, 1)});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;
  } cases[] = {
      {{"none*.gif"}, 254, R"({"path":"none*.gif","status":254,"failure":"NOT FOUND"})"},
      {{"Missing.GIF", "/q"}, 254, R"({"path":"Missing.GIF","status":254,"failure":"NOT FOUND"})"},
      {{"*.gif", "/lno/such/dir.log"},
       253,
       R"({"log":"no/such/dir.log","status":253,"failure":"CAN'T OPEN LOG FILE"})"},
      {{"a.gif", "/l"}, 253, R"({"log":"","status":253,"failure":"CAN'T OPEN LOG FILE"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("--results=r.jsonl");
    const RunResult r = pictoll(dir.path(), args);
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(read_file(dir.file("r.jsonl")), c.line + "\n");
    ::unlink(dir.file("r.jsonl").c_str());
  }
  if (testing_windows_build()) return;  // /dev/full is POSIX's
  const RunResult r = pictoll(dir.path(), {"*.gif", "/q", "/l/dev/full", "--results=r.jsonl"});
  EXPECT_EQ(r.status, 253) << r;
  EXPECT_EQ(read_file(dir.file("r.jsonl")),
            R"({"log":"/dev/full","status":253,"failure":"CAN'T WRITE LOG FILE"})"
            "\n");
}

// A results file that cannot be opened stops the run with 253 before any
// file is read, as a log does; one that cannot be written ends it at once.
TEST(Results, UnopenableOrFailingResultsFileEndsTheRunWith253) {
  TempDir dir;
  put(dir, {"a.gif", gif(8, 8, 1)});
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  for (const std::string& path : {std::string("no/such.jsonl"), std::string("sub"), std::string(""),
                                  "sub/" + std::string(176, 'r')}) {
    SCOPED_TRACE(path);
    for (const bool quiet : {false, true}) {
      std::vector<std::string> args = {"*.gif", "/lrun.log", "--results=" + path};
      if (quiet) args.push_back("/q");
      const RunResult r = pictoll(dir.path(), args);
      EXPECT_EQ(r.status, 253) << r;
      const std::string message = "\r\nERROR! Can't open results file " + path + "!\r\n";
      EXPECT_EQ(r.out, quiet ? message : "PicToll v2.1\r\n\r\n" + message) << r;
      EXPECT_NE(::access(dir.file("run.log").c_str(), F_OK), 0);  // opened after it
    }
  }
  const std::string fits = "sub/" + std::string(175, 'r');  // 179 characters
  EXPECT_EQ(pictoll(dir.path(), {"a.gif", "/q", "--results=" + fits}).status, 0);
  EXPECT_EQ(status_field(read_file(dir.file(fits))), 0);

  if (testing_windows_build()) return;  // /dev/full is POSIX's
  put(dir, {"b.gif", gif(8, 8, 1)});
  for (const bool quiet : {false, true}) {
    std::vector<std::string> args = {"*.gif", "/lrun.log", "--results=/dev/full"};
    if (quiet) args.push_back("/q");
    const RunResult r = pictoll(dir.path(), args);
    EXPECT_EQ(r.status, 253) << r;
    EXPECT_TRUE(r.out.ends_with("\r\nERROR! Can't write results file /dev/full!\r\n")) << r;
    EXPECT_EQ(r.out.find("b.gif"), std::string::npos) << r;  // the run ended at a.gif
  }
}

// A results path that is a link someone else planted is refused, as a log's.
TEST(Results, LinkPlantedByAnotherUserIsRefused) {
  if (testing_windows_build()) GTEST_SKIP() << "link owners are POSIX's";
  if (::geteuid() != 0) GTEST_SKIP() << "planting a link of uid 65534 needs root";
  TempDir dir;
  put(dir, {"a.gif", gif(8, 8, 1)});
  write_file(dir.file("victim"), "keep\n");
  ASSERT_EQ(::symlink("victim", dir.file("r.jsonl").c_str()), 0);
  ASSERT_EQ(::lchown(dir.file("r.jsonl").c_str(), 65534, 65534), 0);
  const RunResult r = pictoll(dir.path(), {"a.gif", "/q", "--results=r.jsonl"});
  EXPECT_EQ(r.status, 253) << r;
  EXPECT_EQ(r.out, "\r\nERROR! Can't open results file r.jsonl!\r\n") << r;
  EXPECT_EQ(read_file(dir.file("victim")), "keep\n");
  ASSERT_EQ(::lchown(dir.file("r.jsonl").c_str(), 0, 0), 0);  // root's own: followed
  EXPECT_EQ(pictoll(dir.path(), {"a.gif", "/q", "--results=r.jsonl"}).status, 0);
  EXPECT_EQ(split_lines(read_file(dir.file("victim"))).size(), 2u);
}

// Only from argument 2 on, and only that spelling: argument 1 is the
// pattern; any other "-" argument is refused before anything is written
// (on Windows, passed over).
TEST(Results, OnlyArgumentsFromTheSecondOnCount) {
  TempDir dir;
  put(dir, {"a.gif", gif(8, 8, 1)});
  RunResult r = pictoll(dir.path(), {"--results=r.jsonl", "/q"});
  EXPECT_EQ(r.status, 254) << r;
  EXPECT_NE(::access(dir.file("r.jsonl").c_str(), F_OK), 0);
  for (const char* arg : {"--results", "--Results=r.jsonl", "--resultsr.jsonl", "--x=/t"}) {
    r = pictoll(dir.path(), {"a.gif", "/q", arg, "/w9"});
    EXPECT_EQ(r.status, 255) << arg << r;
  }
  for (const char* name : {"r.jsonl", "results", "r.jsonl/t"})
    EXPECT_NE(::access(dir.file(name).c_str(), F_OK), 0) << name;
  r = pictoll(dir.path(), {"a.gif", "--results=x.jsonl", "/q", "--results=r.jsonl"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(status_field(read_file(dir.file("r.jsonl"))), 0);
  EXPECT_NE(::access(dir.file("x.jsonl").c_str(), F_OK), 0);
}

// Names from outside never put a control byte into a line, and a name that
// is not UTF-8 comes back exactly through its hex bytes.
TEST(Results, HostileNamesStayOnTheirLineAndRoundTrip) {
  if (testing_windows_build()) GTEST_SKIP() << "such names are POSIX's";
  TempDir dir;
  const std::vector<std::string> names = {"a\x01\x1b[31m\n{\"path\":\"forged\"}.gif",
                                          "b \"q\" \\.gif", "c\xff\xfe.gif",
                                          "d\xc2\x9b\xe2\x80\xa8.gif", "e\xc3\xa9.gif"};
  for (const std::string& n : names) put(dir, {n, gif(8, 8, 1)});
  ASSERT_EQ(pictoll(dir.path(), {"*.gif", "/q", "--results=r.jsonl"}).status, 0);
  const std::string text = read_file(dir.file("r.jsonl"));
  const Lines lines = split_lines(text);
  ASSERT_EQ(lines.size(), names.size()) << escaped(text);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(escaped(lines[i]));
    for (char c : lines[i]) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
    EXPECT_EQ(lines[i].find("\x7f"), std::string::npos);
    EXPECT_EQ(lines[i].find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(lines[i].find("\xe2\x80\xa8"), std::string::npos);
    EXPECT_EQ(status_field(lines[i]), 0);
    if (i == 2) {
      EXPECT_NE(lines[i].find(R"("path":"c\ufffd\ufffd.gif","path_hex":"63fffe2e676966")"),
                std::string::npos);
    } else {
      EXPECT_EQ(lines[i].find("path_hex"), std::string::npos);
    }
    if (i != 2 && i != 3) {
      EXPECT_EQ(path_of(lines[i]), names[i]);
    }
  }
  EXPECT_EQ(path_of(lines[2]), names[2]);
  EXPECT_NE(lines[3].find(R"("path":"d\u009b\u2028.gif")"), std::string::npos);
  EXPECT_NE(lines[4].find("\"path\":\"e\xc3\xa9.gif\""), std::string::npos);
}

// Runs that share one results file never mix inside a line, and a file an
// earlier run left with half a line gets the next line on a line of its own.
TEST(Results, SharedResultsFileHoldsWholeLines) {
  TempDir dir;
  constexpr int files = 40, runs = 4;
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.gif", i);
    put(dir, {name, gif(8, 8, 1) + std::string(i * 50, 'x')});
  }
  write_file(dir.file("r.jsonl"), "{\"half\":");
  ASSERT_EQ(pictoll(dir.path(), {"*.gif", "/q", "--results=r.jsonl"}).status, 0);
  std::vector<std::thread> threads;
  std::vector<RunResult> results(runs);
  for (int i = 0; i < runs; ++i)
    threads.emplace_back([&, i] {
      results[i] = pictoll(dir.path(), {"*.gif", "/q", "--results=r.jsonl"});
    });
  for (std::thread& t : threads) t.join();
  for (const RunResult& r : results) EXPECT_EQ(r.status, 0) << r;
  const Lines lines = split_lines(read_file(dir.file("r.jsonl")));
  ASSERT_EQ(lines.size(), 1u + files * (runs + 1));
  EXPECT_EQ(lines[0], "{\"half\":");
  std::multiset<std::string> paths;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("{\"path\":\"f") && lines[i].ends_with("}")) << lines[i];
    paths.insert(path_of(lines[i]));
  }
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.gif", i);
    EXPECT_EQ(paths.count(name), std::size_t{runs + 1}) << name;
  }
}

}  // namespace
