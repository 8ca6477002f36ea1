// Batch runs read ahead: while one file is checked, the system is asked for
// the next ones, within a window of files and bytes, and each file is still
// checked as it is at its turn.
//
// Every run is a batch over files taken out of the page cache first; strace
// holds the program's first reads of f00.gif, f01.gif and f02.gif for a few
// seconds each (the only calls it delays): after the first two the run has
// seen a device to wait for and starts reading ahead. Meanwhile the test
// looks at which files the system has fetched, at what the program holds
// open, and changes files whose turn has not come.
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

constexpr int hold_ms = 2000;  // the first reads of f00.gif, f01.gif and f02.gif

std::string name_of(int i) {
  char name[16];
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

  // Writes the files, out of the page cache; false when this file system
  // keeps them in memory anyway.
  bool make_cold(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, bytes] : files) write_file(dir.file(name), bytes);
    for (const auto& [name, bytes] : files)
      if (!evict(dir.file(name))) return false;
    return true;
  }

  // Runs the batch with the first reads of f00.gif, f01.gif and f02.gif
  // held, `meanwhile` called with the program's pid while the third is; the
  // log's lines. `options` follow the log's; with `descriptors`, the program
  // may have no more than that many open (ulimit -n).
  std::vector<std::string> run(const std::function<void(pid_t)>& meanwhile,
                               const std::vector<std::string>& options = {}, int descriptors = 0) {
    RunOptions o;
    o.program = strace_path();
    o.args = {"-f", "-qq", "-o", "/dev/null", "-P", canonical(dir.file("f00.gif")),
              "-P", canonical(dir.file("f01.gif")), "-P", canonical(dir.file("f02.gif")),
              "-e", "trace=read",
              "-e", "inject=read:delay_exit=" + std::to_string(hold_ms * 1000) + ":when=1..3"};
    if (descriptors != 0)
      o.args.insert(o.args.end(), {"/bin/sh", "-c", "ulimit -n " + std::to_string(descriptors) + " && exec \"$0\" \"$@\""});
    o.args.insert(o.args.end(), {program_path(), first_argument, "/lrun.log"});
    o.args.insert(o.args.end(), options.begin(), options.end());
    o.cwd = dir.path();
    o.terminal = false;
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};  // ptrace is strace's
    std::thread side([&] {
      const std::string exe = canonical(program_path()), cwd = canonical(dir.path());
      pid_t pid = 0;
      wait_until([&] { return (pid = find_process(exe, cwd)) != 0; }, 5000);
      // The third hold begins as f02.gif is opened.
      wait_until([&] {
        const std::vector<std::string> open = open_in(pid, cwd);
        return std::find(open.begin(), open.end(), "f02.gif") != open.end();
      }, 3 * hold_ms);
      const auto start = std::chrono::steady_clock::now();
      if (pid != 0) meanwhile(pid);
      in_time = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(hold_ms - 300);
    });
    result = run_program(o);
    side.join();
    std::vector<std::string> lines;
    std::istringstream log(read_file(dir.file("run.log")));
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  // Checks the window and the files changed ahead of their turns.
  void fetches_ahead_and_checks_at_the_turn();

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
  if (!make_cold(files)) GTEST_SKIP() << "this file system keeps its files in the page cache";
  if (first_argument != "*.gif") {
    std::string list;
    for (const auto& file : files) list += file.first + '\0';
    write_file(dir.file("list"), list);
  }

  bool fetched = false;
  long beyond = -1;
  std::vector<std::string> held;
  const std::vector<std::string> log = run([&](pid_t pid) {
    fetched = wait_until([&] {
      for (int i = 3; i <= 34; ++i)
        if (resident_pages(dir.file(name_of(i))) <= 0) return false;
      return true;
    }, hold_ms / 2);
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
    const std::string want = i == 5 && gone_not_found       ? "NOT FOUND"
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
  if (!make_cold({{"f00.gif", gif}, {"f01.gif", gif}, {"f02.gif", gif}, {"f03.gif", large},
                  {"f04.gif", gif}}))
    GTEST_SKIP() << "this file system keeps its files in the page cache";

  long large_pages = -1, after = -1;
  run([&](pid_t) {
    wait_until([&] { return resident_pages(dir.file("f03.gif")) >= (8l << 20) / 4096; }, hold_ms / 2);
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

// At a limit of descriptors that leaves the program one beside its log, the
// read-ahead takes none it needs: every file is checked and cut as without
// it, none reported as one that cannot be opened.
TEST_F(ReadAhead, TakesNoDescriptorTheProgramNeeds) {
  const std::string gif = gifgen::minimal_gif();
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 100; ++i) files.emplace_back(name_of(i), i % 2 ? gif + std::string(4, '\0') : gif);
  if (!make_cold(files)) GTEST_SKIP() << "this file system keeps its files in the page cache";
  const std::vector<std::string> log = run([](pid_t) {}, {"/t"}, 5);
  EXPECT_EQ(result.status, 0) << result;
  ASSERT_EQ(log.size(), 2u + files.size()) << read_file(dir.file("run.log"));
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    EXPECT_EQ(log[2 + i].rfind(files[i].first + "            35  ", 0), 0u) << log[2 + i];
    EXPECT_EQ(log[2 + i].ends_with("T "), i % 2 == 1) << log[2 + i];
    EXPECT_EQ(read_file(dir.file(files[i].first)), gif);
  }
}

}  // namespace
