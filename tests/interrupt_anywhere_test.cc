// The interrupt key pressed anywhere in a batch run of eight jobs, with no
// terminal (the answers come from standard input), against one job's run. Answering n must leave
// the report and the log exactly as without the interruption; answering y ends the run with 255 and
// leaves a log that is what the full run would have written, cut at that point.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <random>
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

using namespace pictoll_test;

// True once process `pid` has a handler for SIGINT (a signal before that
// would end it, as the key would before the program is under way).
bool catches_sigint(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
  return false;
}

// Sends SIGINT to the program at random moments (a few milliseconds apart)
// while it runs, or only once.
class InterruptAtRandom {
 public:
  InterruptAtRandom(const TempDir& dir, unsigned seed, bool once)
      : thread_(&InterruptAtRandom::send, this, canonical(program_path()), canonical(dir.path()),
                seed, once) {}
  // The run is over: nothing more to send.
  ~InterruptAtRandom() {
    stop_ = true;
    thread_.join();
  }
  int sent() const { return sent_; }

 private:
  void send(std::string exe, std::string cwd, unsigned seed, bool once) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause_us(200, 4000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t pid = 0;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      if (pid == 0) pid = find_process(exe, cwd);
      if (pid != 0 && catches_sigint(pid)) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        if (link_target("/proc/" + std::to_string(pid) + "/exe") != exe) return;
        if (::kill(pid, SIGINT) != 0) return;
        ++sent_;
        if (once) return;
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
  }
  std::atomic<int> sent_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string name_of(int i) { return "f" + std::to_string(10 + i).append(".gif"); }

// Each file's modification time, to the nanosecond: cut or not, a file
// keeps it, however the run was interrupted.
std::vector<std::pair<long long, long>> dates(const TempDir& dir) {
  std::vector<std::pair<long long, long>> out;
  for (int i = 0; i < 12; ++i) {
    struct stat st {};
    if (::stat(dir.file(name_of(i)).c_str(), &st) != 0) st = {};
    out.emplace_back(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  }
  return out;
}

// Twelve files, every fourth followed by a 32 MiB hole, so the run lasts
// long enough to be interrupted in rows, reads, searches and between files.
void make_files(const TempDir& dir) {
  for (int i = 0; i < 12; ++i) {
    // Two digits, so byte order is the order they are made in.
    const std::string name = dir.file(name_of(i));
    const std::string gif = gifgen::picture_gif(16 + i, 8, 1 + i % 3, i % 2 == 1);
    if (i % 4 == 0)
      write_sparse(name, gif, 32u << 20);
    else
      write_file(name, gif);
    set_mtime(name, 1999, 1 + i, 1 + i);
  }
}

// The batch with `jobs` files checked at once: the runs interrupted check
// eight, and what they show, log and cut is compared with one job's.
RunResult batch(const TempDir& dir, const std::string& answers, const char* jobs) {
  RunOptions o;
  o.terminal = false;
  o.stdin_data = answers;
  o.args = {"*.gif", "/w20", "/lgif.log", "/t", jobs};
  o.cwd = dir.path();
  return run_program(o);
}

std::string without(std::string text, const std::string& piece) {
  for (std::size_t at; (at = text.find(piece)) != std::string::npos;) text.erase(at, piece.size());
  return text;
}

TEST(InterruptAnywhere, AnsweringNoChangesNothing) {
  if (testing_windows_build()) GTEST_SKIP() << "POSIX case: the signal is sent with kill()";
  TempDir quiet_dir;
  make_files(quiet_dir);
  const RunResult plain = batch(quiet_dir, "", "--jobs=1");
  ASSERT_EQ(plain.status, 0) << plain;
  const std::string plain_log = read_file(quiet_dir.file("gif.log"));

  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    TempDir dir;
    make_files(dir);
    const auto made = dates(dir);
    RunResult r;
    int sent = 0;
    {
      InterruptAtRandom keys(dir, seed, false);
      r = batch(dir, std::string(10000, 'n'), "--jobs=8");
      (void)keys;
      sent = keys.sent();
    }
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_GT(sent, 0);
    EXPECT_EQ(without(r.out, "\r\nReally Quit (y/n)? n\r\n"), plain.out) << r;
    EXPECT_EQ(read_file(dir.file("gif.log")), plain_log);
    for (int i = 0; i < 12; ++i) {
      const std::string name = name_of(i);
      EXPECT_EQ(read_file(dir.file(name)), read_file(quiet_dir.file(name))) << name;
    }
    EXPECT_EQ(dates(dir), made);
  }
}

TEST(InterruptAnywhere, AnsweringYesEndsWithACompleteLog) {
  if (testing_windows_build()) GTEST_SKIP() << "POSIX case: the signal is sent with kill()";
  TempDir full_dir;
  make_files(full_dir);
  ASSERT_EQ(batch(full_dir, "", "--jobs=1").status, 0);
  TempDir made_dir;
  make_files(made_dir);
  const std::string full_log = read_file(full_dir.file("gif.log"));

  int interrupted = 0;
  for (unsigned seed : {4u, 5u, 6u, 7u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    TempDir dir;
    make_files(dir);
    const auto made = dates(dir);
    RunResult r;
    {
      InterruptAtRandom key(dir, seed, true);
      r = batch(dir, "y", "--jobs=8");
    }
    const std::string log = read_file(dir.file("gif.log"));
    EXPECT_EQ(dates(dir), made);
    if (r.status == 0) continue;  // the run ended before the key came
    ++interrupted;
    EXPECT_EQ(r.status, 255) << r;
    EXPECT_NE(r.out.find("Really Quit (y/n)? y\r\n"), std::string::npos) << r;
    // Everything written before the answer is in the log, nothing else, and
    // no half line.
    EXPECT_EQ(full_log.compare(0, log.size(), log), 0) << log;
    EXPECT_TRUE(log.empty() || log.ends_with("\r\n")) << escaped(log);
    // Each file as made or as one job cut it, and none past the one whose
    // turn it was: what the workers checked ahead was dropped, never cut.
    bool past_the_turn = false;
    for (int i = 0; i < 12; ++i) {
      const std::string name = name_of(i);
      const std::string now = read_file(dir.file(name));
      if (past_the_turn) {
        EXPECT_EQ(now, read_file(made_dir.file(name))) << name;
      }
      EXPECT_TRUE(now == read_file(made_dir.file(name)) || now == read_file(full_dir.file(name)))
          << name;
      std::string shown = name;
      for (char& ch : shown) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      if (log.find(shown) == std::string::npos) past_the_turn = true;
    }
  }
  EXPECT_GT(interrupted, 0) << "no run was interrupted";
}

// A large animation, 40 frames of 1000 x 1000 noise pixels, whose frames a
// single-file run with --decode checks side by side: the program's thread
// waits for the workers' frames, a safe point of the key too.
std::string large_animation() {
  constexpr int clear = 256, end = 257;
  constexpr unsigned side = 1000;
  std::vector<int> codes;
  std::uint32_t noise = 12345;
  for (unsigned i = 0; i < side * side; ++i) {
    if (i % 250 == 0) codes.push_back(clear);
    noise = noise * 1103515245u + 12345u;
    codes.push_back(static_cast<int>((noise >> 16) & 0xFF));
  }
  codes.push_back(end);
  gifgen::ImageSpec image;
  image.width = image.height = side;
  image.min_code_size = 8;
  image.code_stream = gifgen::pack_codes(8, codes).bytes;
  gifgen::GifBuilder b;
  b.header("GIF89a", side, side, gifgen::screen_flags(true, 8)).color_table(256).loop();
  for (int frame = 0; frame < 40; ++frame) b.graphic_control(5).image(image);
  return b.trailer().data;
}

RunResult decode_animation(const TempDir& dir, const std::string& answers) {
  RunOptions o;
  o.terminal = false;
  o.stdin_data = answers;
  o.args = {"big.gif", "--decode", "/lgif.log", "--jobs=3"};
  o.cwd = dir.path();
  return run_program(o);
}

TEST(InterruptAnywhere, WhileFramesAreCheckedSideBySide) {
  if (testing_windows_build()) GTEST_SKIP() << "POSIX case: the signal is sent with kill()";
  const std::string gif = large_animation();
  TempDir plain_dir;
  write_file(plain_dir.file("big.gif"), gif);
  const RunResult plain = decode_animation(plain_dir, "");
  ASSERT_EQ(plain.status, 0) << plain;
  const std::string plain_log = read_file(plain_dir.file("gif.log"));

  // Answered n, as many times as the key comes: the run as without it.
  for (unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "n, seed " << seed);
    TempDir dir;
    write_file(dir.file("big.gif"), gif);
    RunResult r;
    int sent = 0;
    {
      InterruptAtRandom keys(dir, seed, false);
      r = decode_animation(dir, std::string(10000, 'n'));
      sent = keys.sent();
    }
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_GT(sent, 0);
    EXPECT_EQ(without(r.out, "\r\nReally Quit (y/n)? n\r\n"), plain.out) << r;
    EXPECT_EQ(read_file(dir.file("gif.log")), plain_log);
  }
  // Answered y: the run ends there, what it showed so far as shown without
  // the key, and the log whole lines of what the run without it logs.
  int interrupted = 0;
  for (unsigned seed : {3u, 4u, 5u}) {
    SCOPED_TRACE(testing::Message() << "y, seed " << seed);
    TempDir dir;
    write_file(dir.file("big.gif"), gif);
    RunResult r;
    {
      InterruptAtRandom key(dir, seed, true);
      r = decode_animation(dir, "y");
    }
    if (r.status == 0) continue;  // the run ended before the key came
    ++interrupted;
    EXPECT_EQ(r.status, 255) << r;
    const std::size_t asked = r.out.find("\r\nReally Quit (y/n)? y\r\n");
    ASSERT_NE(asked, std::string::npos) << r;
    EXPECT_EQ(plain.out.compare(0, asked, r.out, 0, asked), 0) << r;
    const std::string log = read_file(dir.file("gif.log"));
    EXPECT_EQ(plain_log.compare(0, log.size(), log), 0) << escaped(log);
    EXPECT_TRUE(log.ends_with("\r\n")) << escaped(log);
  }
  EXPECT_GT(interrupted, 0) << "no run was interrupted";
}

}  // namespace
