// --jobs=N: what a run shows, logs, writes into its results and cuts is the
// same for any number of jobs, and threads start only where there is work.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "gifgen/lzw.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "pictoll_test_util.h"

namespace {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;

// A collection of every kind of file a batch meets: the bundled samples,
// pictures and animations, some with bytes after the trailer (to cut), some
// cut short or damaged in a later frame, a file of no GIF at all, and large
// and small ones mixed so that workers finish out of order.
Files collection() {
  Files files;
  for (const fs::directory_entry& e : fs::directory_iterator(bundled_gif_dir()))
    if (e.path().extension() == ".gif")
      files.emplace_back(e.path().filename().string(), read_file(e.path().string()));
  for (int i = 0; i < 40; ++i) {
    const int frames = 1 + i % 5;
    std::string gif = gifgen::picture_gif(40 + 37 * (i % 7), 30 + 11 * (i % 5), frames, i % 3 == 0);
    if (i % 4 == 1) gif += std::string(5 + i, '\0');                   // excess to cut
    if (i % 6 == 2) gif.resize(gif.size() * 3 / 4);                    // cut short
    if (i % 9 == 4 && gif.size() > 200) gif[gif.size() - 40] ^= 0x5a;  // a later frame damaged
    std::string name = "g";
    name.append(std::to_string(100 + i)).append(".gif");
    files.emplace_back(name, gif);
  }
  // Data in short sub-blocks, which the walk passes over by guesses that
  // each thread keeps for itself.
  for (int i = 0; i < 4; ++i) {
    gifgen::ImageSpec image;
    image.width = image.height = 160;
    // Literals only, a clear code before the table would widen them.
    std::vector<int> codes;
    for (int p = 0; p < 160 * 160; ++p) {
      if (p % 14 == 0) codes.push_back(16);
      codes.push_back((p * 7 + p / 160 + i) % 16);
    }
    codes.push_back(17);
    image.code_stream = gifgen::pack_codes(4, codes).bytes;
    image.min_code_size = 4;
    image.max_block = 2 + i;
    std::string name = "short";
    name.append(std::to_string(i)).append(".gif");
    files.emplace_back(name, gifgen::GifBuilder{}
                                 .header("GIF89a", 160, 160, gifgen::screen_flags(true, 4))
                                 .color_table(16)
                                 .image(image)
                                 .trailer()
                                 .data);
  }
  files.emplace_back("text.gif", "not a picture at all\n");
  files.emplace_back("empty.gif", "");
  return files;
}

void write_all(const TempDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    write_file(dir.file(name), bytes);
    set_mtime(dir.file(name), 2003, 4, 5);
  }
}

struct Outcome {
  RunResult result;
  std::string log, results;
  Files files;  // every file's bytes after the run
};

// Runs `args` (with "JOBS" replaced by the jobs option, dropped when empty)
// on a fresh copy of `files`; `list` names files for --files0-from=list.
Outcome run_on(const Files& files, std::vector<std::string> args, const std::string& jobs,
               const std::string& list = "", unsigned long long address_space = 0) {
  TempDir dir;
  write_all(dir, files);
  if (!list.empty()) write_file(dir.file("list"), list);
  std::vector<std::string> a;
  for (const std::string& arg : args)
    if (arg != "JOBS")
      a.push_back(arg);
    else if (!jobs.empty())
      a.push_back(jobs);
  RunOptions o;
  o.args = a;
  o.cwd = dir.path();
  o.terminal = false;
  o.timeout_ms = 60000;
  if (address_space != 0) o.limits = {{RLIMIT_AS, address_space}};
  Outcome out;
  out.result = run_program(o);
  if (fs::exists(dir.file("run.log"))) out.log = read_file(dir.file("run.log"));
  if (fs::exists(dir.file("r.jsonl"))) out.results = read_file(dir.file("r.jsonl"));
  for (const auto& [name, bytes] : files) out.files.emplace_back(name, read_file(dir.file(name)));
  return out;
}

// Every byte the run showed, wrote and left in the files, as one job's.
void expect_same(const Outcome& many, const Outcome& one, const Files& files) {
  EXPECT_EQ(many.result.status, one.result.status) << many.result;
  EXPECT_EQ(many.result.out, one.result.out);
  EXPECT_EQ(many.result.err, one.result.err);
  EXPECT_EQ(escaped(many.log), escaped(one.log));
  EXPECT_EQ(many.results, one.results);
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(many.files[i].second, one.files[i].second) << files[i].first;
}

TEST(Jobs, EveryJobCountGivesTheBytesOfOne) {
  const Files files = collection();
  // A list that names a file twice: the second turn sees it as the first
  // one's cut left it, as with one job.
  std::string list;
  for (const auto& [name, bytes] : files) list += name + '\0';
  list += "g101.gif";
  list += '\0';
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"cuts, a log and a results file", {"*.gif", "/t", "/lrun.log", "--results=r.jsonl", "JOBS"}},
      {"decode with /g /i, results on standard output",
       {"*.gif", "--decode", "/g", "/i", "--results=-", "JOBS"}},
      {"strict decode, quiet, minimums",
       {"*.gif", "--decode=strict", "/q", "/w64", "/lrun.log", "JOBS"}},
      {"the gate's limits and the first trailer",
       {"*.gif", "--after-trailer=cut", "/t", "--max-frames=3", "--results=r.jsonl", "JOBS"}},
      {"a list with a name twice, cut", {"--files0-from=list", "/t", "/lrun.log", "JOBS"}},
      {"the log among the files it checks", {"*.gif", "/lg120.gif", "/t", "JOBS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome one = run_on(files, c.args, "--jobs=1", list);
    ASSERT_GE(one.result.status, 0) << one.result;
    for (const std::string jobs : {"--jobs=4", "--jobs=8", ""}) {
      SCOPED_TRACE(jobs.empty() ? "the default" : jobs);
      expect_same(run_on(files, c.args, jobs, list), one, files);
    }
  }
}

// How a frame of `animation` ends its codes.
enum class Ending { sound, bad_code, early_end, no_end_code, extra_pixels };

// An animation of 256 colours whose frames each hold enough data to be
// checked side by side: `frames` of (width, ending), each frame of
// width x 120 noise pixels in 9-bit literal codes, a clear code every 250
// codes so that the table never widens them.
// How a frame's codes are cut into sub-blocks: all of 255 bytes but the
// last, as encoders write them; of any length; or all of 255 but one, after
// the codes, with what follows laid out to look as if every sub-block
// were of 255 bytes up to a short last one long before the real end.
enum class Cut { even, any_length, misleading };

// The sub-blocks of `codes` cut as `cut` says (the builder writes the zero
// that ends them).
std::string sub_blocks(std::string codes, Cut cut, std::uint32_t& noise) {
  if (cut == Cut::misleading) codes.append(40000, '\0');  // after the end code: never read as codes
  // Once into the padding, one sub-block of 100.
  const std::size_t odd = cut == Cut::misleading ? (codes.size() - 30000) / 255 : 0;
  std::string out;
  for (std::size_t at = 0, n = 0, block = 0; at < codes.size(); at += n, ++block) {
    noise = noise * 1103515245u + 12345u;
    n = 255;
    if (cut == Cut::any_length) n = 1 + (noise >> 16) % 255;
    if (cut == Cut::misleading && block == odd) n = 100;
    n = std::min(n, codes.size() - at);
    out += static_cast<char>(n);
    out.append(codes, at, n);
  }
  if (cut == Cut::misleading) {
    // Every place at the stride of 256 past the odd sub-block reads 255, up
    // to one that reads as a last sub-block of 7 and its zero.
    const std::size_t fake_end = (odd + 80) * 256;
    for (std::size_t place = (odd + 1) * 256; place < fake_end; place += 256)
      out.at(place) = '\xff';
    out.at(fake_end) = 7;
    out.at(fake_end + 8) = 0;
  }
  return out;
}

std::string animation(const std::vector<std::pair<unsigned, Ending>>& frames,
                      const std::vector<Cut>& cuts = {}) {
  constexpr int clear = 256, end = 257;
  constexpr unsigned height = 120;
  gifgen::GifBuilder b;
  b.header("GIF89a", 1000, height, gifgen::screen_flags(true, 8)).color_table(256).loop();
  std::uint32_t noise = 12345;
  for (std::size_t frame = 0; frame < frames.size(); ++frame) {
    const auto& [width, ending] = frames[frame];
    std::vector<int> codes;
    const unsigned pixels = width * height;
    for (unsigned i = 0; i < pixels; ++i) {
      if (i % 250 == 0) codes.push_back(clear);
      noise = noise * 1103515245u + 12345u;
      codes.push_back(static_cast<int>((noise >> 16) & 0xFF));
      // Damage two thirds of the way in: a worker that started on it later
      // may finish before one that started earlier.
      if (i == pixels * 2 / 3 && ending == Ending::bad_code) codes.back() = 511;
      if (i == pixels * 2 / 3 && ending == Ending::early_end) break;
    }
    if (ending == Ending::extra_pixels) codes.push_back(7);
    if (ending != Ending::no_end_code) codes.push_back(end);
    gifgen::ImageSpec image;
    image.width = width;
    image.height = height;
    image.min_code_size = 8;
    const std::string packed = gifgen::pack_codes(8, codes).bytes;
    if (frame < cuts.size() && cuts[frame] != Cut::even)
      image.data = sub_blocks(packed, cuts[frame], noise);
    else
      image.code_stream = packed;
    b.graphic_control(5).image(image);
  }
  return b.trailer().data;
}

// With --decode a large file's images are checked side by side, and the
// first failing image in file order decides, whichever worker finished
// first: frames that differ in size, damaged and warned of in several
// frames, some of which a worker finishes before the first failing one.
TEST(Jobs, ImagesSideBySideGiveTheBytesOfOneJob) {
  using E = Ending;
  const auto frames = [](std::vector<std::pair<unsigned, Ending>> odd) {
    std::vector<std::pair<unsigned, Ending>> all(12, {700, E::sound});
    for (std::size_t i = 0; i < odd.size(); ++i)
      if (odd[i].first != 0) all[i] = odd[i];
    return all;
  };
  std::string cut = animation(frames({}));
  cut.resize(cut.size() * 3 / 4);
  const Files files = {
      {"sound.gif", animation(frames({}))},
      // Frame 6, the largest, fails; frame 9, small and damaged early, is
      // done long before.
      {"late.gif",
       animation(frames({{}, {}, {}, {}, {}, {2400, E::bad_code}, {}, {}, {560, E::bad_code}}))},
      {"warned.gif", animation(frames({{},
                                       {900, E::no_end_code},
                                       {},
                                       {1500, E::extra_pixels},
                                       {},
                                       {},
                                       {},
                                       {600, E::early_end},
                                       {560, E::bad_code}}))},
      {"cut.gif", cut},
      {"excess.gif", animation(frames({{}, {}, {1800, E::early_end}})) + std::string(300, 'x')},
  };
  std::string list;
  for (const auto& [name, bytes] : files) list += name + '\0';
  std::vector<std::vector<std::string>> runs;
  for (const auto& [name, bytes] : files) {
    runs.push_back({name, "--decode", "JOBS"});
    runs.push_back({name, "--decode=strict", "/t", "--results=r.jsonl", "JOBS"});
    runs.push_back({name, "--decode", "/g", "/i", "/lrun.log", "JOBS"});
  }
  runs.push_back({"*.gif", "--decode", "/t", "/lrun.log", "--results=r.jsonl", "JOBS"});
  runs.push_back({"--files0-from=list", "--decode=strict", "/g", "--results=-", "JOBS"});
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    const Outcome one = run_on(files, args, "--jobs=1", list);
    ASSERT_GE(one.result.status, 0) << one.result;
    for (const std::string jobs : {"--jobs=3", "--jobs=8", ""}) {
      SCOPED_TRACE(jobs.empty() ? "the default" : jobs);
      expect_same(run_on(files, args, jobs, list), one, files);
    }
  }
}

// Images of one file are found ahead of the walk by guessing where their
// sub-blocks end from a few of their length bytes; a guess proved wrong
// costs time, never a byte: frames cut into sub-blocks of any length, and
// one laid out to mislead the guess, before frames that are checked side
// by side again.
TEST(Jobs, ImagesWithUnevenSubBlocksGiveTheBytesOfOneJob) {
  const std::vector<std::pair<unsigned, Ending>> frames(12, {700, Ending::sound});
  std::vector<Cut> cuts(12, Cut::even);
  cuts[2] = cuts[7] = Cut::any_length;
  cuts[4] = Cut::misleading;
  std::vector<std::pair<unsigned, Ending>> damaged = frames;
  damaged[10].second = Ending::bad_code;
  const Files files = {
      {"uneven.gif", animation(frames, cuts)},
      {"damaged.gif", animation(damaged, cuts)},
  };
  for (const auto& [name, bytes] : files) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{name, "--decode", "JOBS"},
          std::vector<std::string>{name, "--decode=strict", "/g", "/i", "--results=-", "JOBS"}}) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      const Outcome one = run_on(files, args, "--jobs=1");
      ASSERT_GE(one.result.status, 0) << one.result;
      for (const std::string jobs : {"--jobs=3", "--jobs=8", ""}) {
        SCOPED_TRACE(jobs.empty() ? "the default" : jobs);
        expect_same(run_on(files, args, jobs), one, files);
      }
    }
  }
}

// Where the address space has no room for a thread's stack, or for one
// only, the run goes on with the workers it could start, down to none.
TEST(Jobs, ThreadsThatCannotStartCostNothing) {
  if (testing_windows_build())
    GTEST_SKIP() << "an address space limit is POSIX's; Wine cannot start under one";
  if (program_path().ends_with("san"))
    GTEST_SKIP() << "the sanitizers reserve far more address space than any limit allows";
  Files files = collection();
  files.emplace_back("large.gif", animation(std::vector(6, std::pair{700u, Ending::sound})));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"*.gif", "/t", "--decode", "/lrun.log", "--results=r.jsonl",
                                 "JOBS"},
        std::vector<std::string>{"large.gif", "--decode", "/lrun.log", "JOBS"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome one = run_on(files, args, "--jobs=1");
    for (const unsigned long long limit : {8ull << 20, 12ull << 20}) {
      SCOPED_TRACE(limit);
      expect_same(run_on(files, args, "--jobs=16", "", limit), one, files);
    }
  }
}

// Threads only where there is work: a single-file run and a batch of one
// file start none; a batch of several does (one job starts none either),
// and so does --decode of a file with several images of much data.
// The system calls `calls` of a run of `args` in `dir`, on every thread, as
// strace writes them.
std::string strace_trace(const TempDir& dir, const std::string& calls,
                         const std::vector<std::string>& args) {
  RunOptions o;
  o.program = strace_path();
  o.args = {"-f", "-qq", "-e", "trace=" + calls, "-o", "trace.txt", program_path()};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.cwd = dir.path();
  o.terminal = false;
  o.env = {"ASAN_OPTIONS=detect_leaks=0"};
  const RunResult r = run_program(o);
  EXPECT_EQ(r.status, 0) << r;
  return read_file(dir.file("trace.txt"));
}

// The thread starts of a run of `args` in `dir`.
std::string clone_trace(const TempDir& dir, const std::vector<std::string>& args) {
  return strace_trace(dir, "clone,clone3", args);
}

// How often `what` stands in `text`.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The threads a trace shows started: each call once, though strace splits
// one that another thread's call interrupts ("<... clone3 resumed>").
std::size_t thread_starts(const std::string& trace) {
  return count_of(trace, "clone(") + count_of(trace, "clone3(");
}

TEST(Jobs, ThreadsStartOnlyWhereThereIsWork) {
  if (testing_windows_build()) GTEST_SKIP() << "the threads are counted with strace";
  const std::string reason = strace_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  write_file(dir.file("a.gif"), gifgen::minimal_gif());
  write_file(dir.file("b.gif"), gifgen::minimal_gif());
  fs::create_directory(dir.file("one"));
  write_file(dir.file("one/c.gif"), gifgen::minimal_gif());
  fs::create_directory(dir.file("big"));
  write_file(dir.file("big/large.gif"), animation({{700, Ending::sound}, {700, Ending::sound}}));
  struct Case {
    std::vector<std::string> args;
    bool threads;
  };
  const std::vector<Case> cases = {
      {{"a.gif", "--jobs=8"}, false},
      {{"a.gif"}, false},
      {{"one/*.gif", "--jobs=8"}, false},
      {{"*.gif", "--jobs=1"}, false},
      {{"*.gif", "--jobs=2"}, true},
      {{"big/large.gif", "--decode", "--jobs=2"}, true},
      {{"big/large.gif", "--decode", "--jobs=1"}, false},
      {{"big/large.gif", "--jobs=8"}, false},
      {{"a.gif", "--decode", "--jobs=8"}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown.append(arg).append(" ");
    SCOPED_TRACE(shown);
    const std::string trace = clone_trace(dir, c.args);
    EXPECT_EQ(trace.find("clone") != std::string::npos, c.threads) << trace;
  }
  // A batch's workers count among the jobs: with one for each file beside
  // the program's own, none is left to check a file's images side by side.
  // (ThreadSanitizer's runtime starts a thread of its own beside the first.)
  if (program_path().ends_with("-tsan")) return;
  for (const char* name : {"large2.gif", "large3.gif"})
    fs::copy_file(dir.file("big/large.gif"), dir.file(std::string("big/") + name));
  const std::string trace = clone_trace(dir, {"big/*.gif", "--decode", "--jobs=3"});
  EXPECT_EQ(thread_starts(trace), 2u) << trace;
}

// Once every file of a batch has its thread, a worker left without a file
// checks images of a large file still being checked: the images of the last
// file are read by more threads than the one that walks it, and no thread
// starts beside the batch's two.
TEST(Jobs, WorkersWithoutAFileCheckImagesOfTheOthers) {
  if (testing_windows_build()) GTEST_SKIP() << "the threads are traced with strace";
  const std::string reason = strace_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  write_file(dir.file("a.gif"), gifgen::minimal_gif());
  write_file(dir.file("b.gif"), gifgen::minimal_gif());
  // Long enough to be walked for a while after the workers are done with
  // the two small files, even on a busy machine.
  write_file(dir.file("c.gif"), animation(std::vector(120, std::pair{700u, Ending::sound})));
  const std::string trace =
      strace_trace(dir, "clone,clone3,openat", {"*.gif", "--decode", "--jobs=3"});
  std::set<std::string> readers;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);)
    if (line.find("\"c.gif\"") != std::string::npos) readers.insert(line.substr(0, line.find(' ')));
  EXPECT_GE(readers.size(), 2u) << trace;
  // ThreadSanitizer's runtime starts a thread of its own beside the first.
  if (!program_path().ends_with("-tsan")) {
    EXPECT_EQ(thread_starts(trace), 2u) << trace;
  }
}

// Every signal the program handles comes to its own thread: a worker takes
// none, or a terminating signal could run its handler beside the program's
// thread writing the results, whose signals it holds on itself only. Each
// open is slowed under strace, so that the workers are there to be looked
// at (/proc's mask of every thread but the program's own).
TEST(Jobs, WorkersTakeNoSignal) {
  if (testing_windows_build()) GTEST_SKIP() << "the signals are POSIX's";
  const std::string reason = strace_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  gifgen::GifBuilder b;
  b.header("GIF89a", 4, 1, gifgen::screen_flags(true, 1)).color_table(2).image({}).trailer();
  for (int i = 1000; i < 1200; ++i) {
    std::string name = std::to_string(i);
    name += ".gif";
    write_file(dir.file(name), b.data);
  }
  const std::string program = pictoll_test::canonical(program_path());
  constexpr unsigned long long handled =
      (1u << (2 - 1)) | (1u << (1 - 1)) | (1u << (3 - 1)) | (1u << (15 - 1));
  int workers = 0, taking = 0;
  std::atomic<bool> done = false;
  std::thread watcher([&] {
    for (int i = 0; i < 4000 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const pid_t pid = pictoll_test::find_process(program, pictoll_test::canonical(dir.path()));
      if (pid <= 0) continue;
      std::string task = "/proc/";
      task += std::to_string(pid);
      task += "/task/";
      for (const std::string& tid : pictoll_test::entries(task)) {
        if (tid == std::to_string(pid)) continue;
        std::string path = task;
        path += tid;
        path += "/status";
        // A thread may end between the listing and the read.
        std::string status;
        try {
          status = read_file(path);
        } catch (const std::runtime_error&) {
          continue;
        }
        const std::size_t at = status.find("SigBlk:\t");
        if (at == std::string::npos) continue;
        ++workers;
        if ((std::strtoull(status.c_str() + at + 8, nullptr, 16) & handled) != handled) ++taking;
      }
    }
  });
  RunOptions o;
  o.terminal = false;
  o.program = strace_path();
  o.args = {"-f",           "-qq",          "-o", "/dev/null",
            "-e",           "trace=openat", "-e", "inject=openat:delay_exit=10000",
            program_path(), "*.gif",        "/q", "--jobs=4"};
  o.cwd = dir.path();
  o.env = {"ASAN_OPTIONS=detect_leaks=0"};  // strace holds ptrace
  o.timeout_ms = 60000;
  const RunResult r = run_program(o);
  done = true;
  watcher.join();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_GT(workers, 0) << "no thread of the program was seen";
  EXPECT_EQ(taking, 0) << "of " << workers << " looks at other threads, these took the signals";
}

}  // namespace
