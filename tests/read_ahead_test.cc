// Batch runs read ahead: while one file is checked, the system is asked for
// the next ones, within a window of files and bytes, and each file is still
// checked as it is at its turn.
//
// Every run is a batch over files taken out of the page cache first (but
// for the first few, where the test says so); strace holds the program's
// first reads of f00.gif, f01.gif and f02.gif for a few seconds each (the
// only calls it delays). A run starts reading ahead at the first file it
// finds out of the page cache, or, while the files are in it, after two
// turns that waited as for a device. Meanwhile the test looks at which
// files the system has fetched, at what the program holds open, and changes
// files whose turn has not come.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "pictoll_test_util.h"

namespace {

using namespace pictoll_test;

constexpr int hold_ms = 2000;  // each held first read of f00.gif, f01.gif, f02.gif

std::string name_of(int i) {
  char name[24];
  std::snprintf(name, sizeof name, "f%02d.gif", i);
  return name;
}

// Pages of `path` in the page cache; -1 when that cannot be told.
long resident_pages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  struct stat st {};
  long n = -1;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      std::vector<unsigned char> in((size + page - 1) / page);
      if (::mincore(map, size, in.data()) == 0) {
        n = 0;
        for (unsigned char c : in) n += c & 1;
      }
      ::munmap(map, size);
    }
  }
  ::close(fd);
  return n;
}

// Takes the file's pages out of the page cache; false when some stay.
bool evict(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  ::fsync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  return resident_pages(path) == 0;
}

// The GIF files in `dir` that the program's process has open.
std::vector<std::string> open_in(pid_t pid, const std::string& dir) {
  std::vector<std::string> found;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : entries(fds)) {
    const std::string target = link_target(fds + "/" + fd);
    if (target.rfind(dir + "/", 0) == 0 && target.size() > 4 &&
        target.compare(target.size() - 4, 4, ".gif") == 0)
      found.push_back(target.substr(dir.size() + 1));
  }
  return found;
}

bool wait_until(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class ReadAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_windows_build()) GTEST_SKIP() << "the Windows build does not read ahead";
    const std::string reason = strace_skip_reason();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }

  // Writes the files, out of the page cache but for the first `warm`, and
  // for a run over a list the list of their names; false when this file
  // system keeps them in memory anyway.
  bool make_cold(const std::vector<std::pair<std::string, std::string>>& files,
                 std::size_t warm = 0) {
    for (const auto& [name, bytes] : files) write_file(dir.file(name), bytes);
    if (first_argument != "*.gif") {
      std::string list;
      for (const auto& file : files) list += file.first + '\0';
      write_file(dir.file("list"), list);
    }
    for (std::size_t i = warm; i < files.size(); ++i)
      if (!evict(dir.file(files[i].first))) return false;
    for (std::size_t i = 0; i < warm; ++i) read_file(dir.file(files[i].first));
    return true;
  }

  // Runs strace with `trace` (its options) on the program, given `args`
  // after the pattern and the log; with `descriptors`, the program may have
  // no more than that many open (ulimit -n). The log's lines.
  std::vector<std::string> traced(const std::vector<std::string>& trace, const std::string& pattern,
                                  const std::vector<std::string>& args, int descriptors) {
    RunOptions o;
    o.program = strace_path();
    o.args = {"-f", "-qq", "-o", "/dev/null"};
    o.args.insert(o.args.end(), trace.begin(), trace.end());
    if (descriptors != 0)
      o.args.insert(o.args.end(),
                    {"/bin/sh", "-c",
                     "ulimit -n " + std::to_string(descriptors) + " && exec \"$0\" \"$@\""});
    // The read-ahead is that of one job: with more, the workers read ahead.
    o.args.insert(o.args.end(), {program_path(), pattern, "/lrun.log", "--jobs=1"});
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.cwd = dir.path();
    o.terminal = false;
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};  // ptrace is strace's
    result = run_program(o);
    std::vector<std::string> lines;
    std::istringstream log(read_file(dir.file("run.log")));
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  // Runs the batch with the first reads of the first `held` files (f00.gif
  // on) held, `meanwhile` called with the program's pid while the last of
  // them is; the log's lines. `args` and `descriptors` as for traced().
  std::vector<std::string> run(const std::function<void(pid_t)>& meanwhile, int held = 3,
                               const std::vector<std::string>& args = {}, int descriptors = 0) {
    std::vector<std::string> trace;
    for (int i = 0; i < held; ++i)
      trace.insert(trace.end(), {"-P", canonical(dir.file(name_of(i)))});
    trace.insert(trace.end(), {"-e", "trace=read", "-e",
                               "inject=read:delay_exit=" + std::to_string(hold_ms * 1000) +
                                   ":when=1.." + std::to_string(held)});
    std::thread side([&] {
      const std::string exe = canonical(program_path()), cwd = canonical(dir.path());
      pid_t pid = 0;
      wait_until([&] { return (pid = find_process(exe, cwd)) != 0; }, 5000);
      // The last hold begins as its file is opened.
      wait_until(
          [&] {
            const std::vector<std::string> open = open_in(pid, cwd);
            return std::find(open.begin(), open.end(), name_of(held - 1)) != open.end();
          },
          (held + 1) * hold_ms);
      const auto start = std::chrono::steady_clock::now();
      if (pid != 0) meanwhile(pid);
      in_time = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(hold_ms - 300);
    });
    std::vector<std::string> lines = traced(trace, first_argument, args, descriptors);
    side.join();
    return lines;
  }

  // Checks the window and the files changed ahead of their turns.
  void fetches_ahead_and_checks_at_the_turn();
  // Checks that a first file out of memory starts the read-ahead.
  void first_cold_file_starts_it_at_once();

  TempDir dir;
  std::string first_argument = "*.gif";  // or a list of the same names
  RunResult result;
  bool in_time = false;  // meanwhile ended well before the hold did
};

// The window: the 32 files after f02.gif are fetched while it is checked,
// the ones after them not yet, and none of them is held open for it. A file
// changed or removed meanwhile is checked as it is at its turn: gone, not a
// GIF any more, a FIFO (which nothing opens ahead either).
void ReadAhead::fetches_ahead_and_checks_at_the_turn() {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 48; ++i) {
    gifgen::ImageSpec image;
    image.left = static_cast<unsigned>(i);  // each file its own bytes
    files.emplace_back(name_of(i), gifgen::GifBuilder{}
                                       .header("GIF89a", 64, 1, gifgen::screen_flags(true, 1))
                                       .color_table(2)
                                       .image(image)
                                       .trailer()
                                       .data);
  }
  // The first three in memory: the read-ahead starts after two held turns,
  // at f02.gif.
  if (!make_cold(files, 3)) GTEST_SKIP() << "this file system keeps its files in the page cache";

  bool fetched = false;
  long beyond = -1;
  std::vector<std::string> held;
  const std::vector<std::string> log = run([&](pid_t pid) {
    fetched = wait_until(
        [&] {
          for (int i = 3; i <= 34; ++i)
            if (resident_pages(dir.file(name_of(i))) <= 0) return false;
          return true;
        },
        hold_ms / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing more comes
    beyond = 0;
    for (int i = 35; i < 48; ++i) beyond += resident_pages(dir.file(name_of(i)));
    held = open_in(pid, canonical(dir.path()));

    ::unlink(dir.file("f05.gif").c_str());
    write_file(dir.file("f06.gif"), std::string(files[6].second.size(), 'x'));
    for (const char* name : {"f07.gif", "f40.gif"}) {
      ::unlink(dir.file(name).c_str());
      ::mkfifo(dir.file(name).c_str(), 0644);
    }
  });
  ASSERT_TRUE(in_time) << "the files changed after the hold";
  EXPECT_TRUE(fetched) << "the 32 files after the third were not all fetched";
  EXPECT_EQ(beyond, 0) << "files beyond the window were fetched";
  EXPECT_EQ(held, std::vector<std::string>{"f02.gif"});

  EXPECT_EQ(result.status, 0) << result;
  ASSERT_EQ(log.size(), 2u + 48u) << read_file(dir.file("run.log"));
  // A name of the list that is gone is not found, as its single-file run says.
  const bool gone_not_found = first_argument != "*.gif";
  for (int i = 0; i < 48; ++i) {
    const std::string& line = log[2 + i];
    EXPECT_EQ(line.rfind(i == 5 && gone_not_found ? "F05.GIF" : name_of(i), 0), 0u) << line;
    const std::string want = i == 5 && gone_not_found      ? "NOT FOUND"
                             : i == 5 || i == 7 || i == 40 ? "COULD NOT OPEN"
                             : i == 6                      ? "NOT A GIF FILE"
                                                           : "    64    1    2";
    EXPECT_NE(line.find(want), std::string::npos) << line;
  }
}

TEST_F(ReadAhead, NextFilesAreFetchedAndCheckedAsTheyAreAtTheirTurn) {
  fetches_ahead_and_checks_at_the_turn();
}

// The same for the names of a list, which is read ahead as far as the
// window goes.
TEST_F(ReadAhead, NamesOfAListAreFetchedAsMatchesAre) {
  first_argument = "--files0-from=list";
  fetches_ahead_and_checks_at_the_turn();
}

// A file larger than the bytes window is fetched only as far as the window
// goes, and the files after it wait for its turn.
TEST_F(ReadAhead, BytesAheadStayWithinTheWindow) {
  const std::string gif = gifgen::minimal_gif();
  constexpr std::size_t big = 48u << 20;
  std::string large = gif;
  large.resize(big, '\x5a');  // real bytes after the trailer, not a hole
  if (!make_cold({{"f00.gif", gif},
                  {"f01.gif", gif},
                  {"f02.gif", gif},
                  {"f03.gif", large},
                  {"f04.gif", gif}},
                 3))
    GTEST_SKIP() << "this file system keeps its files in the page cache";

  long large_pages = -1, after = -1;
  run([&](pid_t) {
    wait_until([&] { return resident_pages(dir.file("f03.gif")) >= (8l << 20) / 4096; },
               hold_ms / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    large_pages = resident_pages(dir.file("f03.gif"));
    after = resident_pages(dir.file("f04.gif"));
  });
  ASSERT_TRUE(in_time);
  const long page = ::sysconf(_SC_PAGESIZE);
  EXPECT_GE(large_pages, (8l << 20) / page);
  EXPECT_LE(large_pages, ((32l << 20) + (1l << 20)) / page);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(result.status, 0) << result;
}

// A batch whose first file is out of the page cache reads ahead from its
// first turn on: while f00.gif is read (held), the 32 files after it are
// fetched, without a second slow turn.
void ReadAhead::first_cold_file_starts_it_at_once() {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 40; ++i) files.emplace_back(name_of(i), gifgen::minimal_gif());
  if (!make_cold(files)) GTEST_SKIP() << "this file system keeps its files in the page cache";
  bool fetched = false;
  long beyond = -1;
  run(
      [&](pid_t) {
        fetched = wait_until(
            [&] {
              for (int i = 1; i <= 32; ++i)
                if (resident_pages(dir.file(name_of(i))) <= 0) return false;
              return true;
            },
            hold_ms / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        beyond = 0;
        for (int i = 33; i < 40; ++i) beyond += resident_pages(dir.file(name_of(i)));
      },
      1);
  ASSERT_TRUE(in_time);
  EXPECT_TRUE(fetched) << "the 32 files after the first were not all fetched";
  EXPECT_EQ(beyond, 0);
  EXPECT_EQ(result.status, 0) << result;
}

TEST_F(ReadAhead, FileOutOfThePageCacheStartsItAtOnce) { first_cold_file_starts_it_at_once(); }

TEST_F(ReadAhead, FileOfAListOutOfThePageCacheStartsItAtOnce) {
  first_argument = "--files0-from=list";
  first_cold_file_starts_it_at_once();
}

// At a limit of descriptors that leaves the program one beside its log, the
// read-ahead takes none it needs: every file is checked and cut as without
// it, none reported as one that cannot be opened.
TEST_F(ReadAhead, TakesNoDescriptorTheProgramNeeds) {
  const std::string gif = gifgen::minimal_gif();
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 100; ++i)
    files.emplace_back(name_of(i), i % 2 ? gif + std::string(4, '\0') : gif);
  if (!make_cold(files)) GTEST_SKIP() << "this file system keeps its files in the page cache";
  const std::vector<std::string> log = run([](pid_t) {}, 3, {"/t"}, 5);
  EXPECT_EQ(result.status, 0) << result;
  ASSERT_EQ(log.size(), 2u + files.size()) << read_file(dir.file("run.log"));
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    EXPECT_EQ(log[2 + i].rfind(files[i].first + "            35  ", 0), 0u) << log[2 + i];
    EXPECT_EQ(log[2 + i].ends_with("T "), i % 2 == 1) << log[2 + i];
    EXPECT_EQ(read_file(dir.file(files[i].first)), gif);
  }
}

// The program's open that finds no descriptor left while the read-ahead
// holds the last one waits for it to let go and tries again. Here the
// read-ahead starts after two held turns (f00.gif and f01.gif in memory),
// the program's open of f02.gif waits a moment at its start, and the
// read-ahead's request for f03.gif, which holds it open, a second.
TEST_F(ReadAhead, OpenThatFindsNoDescriptorWaitsForTheReadAhead) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 20; ++i) files.emplace_back(name_of(i), gifgen::minimal_gif());
  if (!make_cold(files, 3)) GTEST_SKIP() << "this file system keeps its files in the page cache";
  std::vector<std::string> trace;
  for (int i = 0; i < 4; ++i) trace.insert(trace.end(), {"-P", canonical(dir.file(name_of(i)))});
  trace.insert(trace.end(), {"-e", "trace=read,openat,fadvise64", "-e",
                             "inject=read:delay_exit=500000:when=1..2", "-e",
                             "inject=openat:delay_enter=300000:when=3", "-e",
                             "inject=fadvise64:delay_exit=1000000:when=1"});
  // The opens by absolute path, as -P sees them.
  const std::vector<std::string> log = traced(trace, canonical(dir.path()) + "/*.gif", {}, 5);
  EXPECT_EQ(result.status, 0) << result;
  ASSERT_EQ(log.size(), 2u + files.size()) << read_file(dir.file("run.log"));
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_NE(log[2 + i].find("     35  "), std::string::npos) << log[2 + i];
}

}  // namespace
