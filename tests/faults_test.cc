// Faults a sound machine does not make: a read or a cut that the system
// refuses, a file written over while it is checked, a signal between the cut
// and the times given back. strace injects them into the program's own
// system calls on the file under test (-P), so every other call runs as
// usual. What must hold: a cut, a log line or a status is never a lie.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "report_format.h"

namespace {

using gifgen::GifBuilder;

// "" when faults can be injected into the program under test here.
std::string fault_skip_reason() {
  if (testing_windows_build()) return "faults are injected into POSIX system calls";
  return strace_skip_reason();
}

struct FaultRun {
  RunResult result;
  std::string trace;
};

// Runs the program with `argument` and `options`, the system calls `calls`
// on the file `path` (absolute, as -P sees it) traced and `inject` (strace's
// inject= value) applied to them; `meanwhile` runs while the program does,
// given the trace file.
template <typename Meanwhile>
FaultRun run_with_fault(const TempDir& dir, const std::string& path, const std::string& argument,
                        const std::string& calls, const std::string& inject, std::vector<std::string> options,
                        Meanwhile meanwhile) {
  const std::string trace = dir.file("strace.out");
  RunOptions o;
  o.program = strace_path();
  o.args = {"-f", "-qq", "-o", trace, "-P", path, "-e", "trace=" + calls, "-e", "inject=" + inject,
            program_path(), argument};
  o.args.insert(o.args.end(), options.begin(), options.end());
  o.cwd = dir.path();
  o.terminal = false;
  // A leak check at exit would need ptrace, which strace holds.
  o.env = {"ASAN_OPTIONS=detect_leaks=0"};
  FaultRun run;
  std::thread side([&] { meanwhile(trace); });
  run.result = run_program(o);
  side.join();
  run.trace = read_file(trace);
  return run;
}

FaultRun run_with_fault(const TempDir& dir, const std::string& path, const std::string& calls,
                        const std::string& inject, std::vector<std::string> options) {
  return run_with_fault(dir, path, path, calls, inject, std::move(options), [](const std::string&) {});
}

// Waits until the trace shows `text`; false after ten seconds.
bool wait_for_trace(const std::string& trace, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (::access(trace.c_str(), R_OK) == 0 && read_file(trace).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A valid GIF with `data_bytes` of image data in 255-byte sub-blocks, so
// that it spans several of the reader's 256 KiB blocks.
std::string long_gif(std::size_t data_bytes) {
  gifgen::ImageSpec image;
  image.data = GifBuilder{}.sub_blocks(std::string(data_bytes, '\x01')).data;
  image.terminator = false;
  return GifBuilder{}.header("GIF89a", 1, 1, gifgen::screen_flags(true, 1)).color_table(2).image(image).trailer().data;
}

struct Stat {
  std::int64_t size, mtime_sec, mtime_nsec;
};

Stat stat_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {-1, 0, 0};
  return {st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void set_old_date(const std::string& path) { set_mtime(path, 1996, 11, 23); }

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// The path as the program shows it: the directory part upper-cased.
std::string shown(const TempDir& dir, const std::string& name) { return upper(dir.path() + "/") + name; }

using pictoll_test::log_failure_bytes;
using pictoll_test::log_header_bytes;

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = fault_skip_reason();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
};

// A read that fails is no end of the file: the file is reported as one that
// cannot be read (status 255, COULD NOT OPEN, in quiet mode too), never as
// damaged (250, which a script may take as leave to delete it), and nothing
// of it is measured or cut.
TEST_F(Faults, ReadErrorIsNoEndOfFile) {
  const std::string sound = long_gif(400000);
  const std::string small = GifBuilder{}.header("GIF89a", 1, 1, 0).trailer().data;
  struct Case {
    const char* what;
    std::string bytes;
    std::string inject;  // on read and pread64 of the file
    std::vector<std::string> options;
  } cases[] = {
      {"image data unreadable from 256 KiB on", sound, "read:error=EIO:when=2+", {}},
      {"the same, quiet, with a log", sound, "read:error=EIO:when=2+", {"/q", "/lt.log"}},
      {"excess bytes unreadable, /t", small + std::string(600000, '\0'), "read:error=EIO:when=2+", {"/t"}},
      {"the backward search fails once, /i /t", small + std::string(600000, '\0') + ";" + std::string(3, '\0'),
       "pread64:error=EIO:when=1", {"/i", "/t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("X.GIF");
    write_file(path, c.bytes);
    set_old_date(path);
    const Stat before = stat_of(path);
    const FaultRun run = run_with_fault(dir, path, "read,pread64", c.inject, c.options);
    EXPECT_EQ(run.result.status, 255) << run.result << run.trace;
    EXPECT_NE(run.trace.find("EIO"), std::string::npos) << run.trace;  // the fault was made
    const std::string message = "\r\nERROR! Could not open " + shown(dir, "X.GIF") + "!\r\n";
    EXPECT_NE(run.result.out.find(message), std::string::npos) << run.result;
    EXPECT_EQ(run.result.out.find("EOF"), std::string::npos) << run.result;
    EXPECT_EQ(run.result.out.find("Trimmed"), std::string::npos) << run.result;
    EXPECT_EQ(run.result.out.find("image size"), std::string::npos) << run.result;
    if (!c.options.empty() && c.options.back() == "/lt.log") {
      EXPECT_EQ(read_file(dir.file("t.log")),
                log_header_bytes + log_failure_bytes(shown(dir, "X.GIF"), "COULD NOT OPEN"));
    }
    // Compared whole but not printed: the files are large.
    const std::string left = read_file(path);
    EXPECT_TRUE(left == c.bytes) << "the file changed: " << left.size() << " bytes left of " << c.bytes.size();
    const Stat after = stat_of(path);
    EXPECT_EQ(after.mtime_sec, before.mtime_sec);
    EXPECT_EQ(after.mtime_nsec, before.mtime_nsec);
  }
}

// A cut the system refuses is said, as for a file that cannot be opened for
// update: 255 alone, and in a batch run the file's record without "T ".
TEST_F(Faults, RefusedCutIsReported) {
  const std::string gif = gifgen::minimal_gif();
  const std::string record = "X.GIF              35  11-23-96     1    1    2  \r\n";
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "single file");
    TempDir dir;
    const std::string path = dir.file("X.GIF");
    write_file(path, gif + std::string(4, '\0'));
    set_old_date(path);
    const Stat before = stat_of(path);
    const FaultRun run = run_with_fault(dir, path, batch ? dir.file("*.GIF") : path, "ftruncate",
                                        "ftruncate:error=EIO", {"/t", "/lt.log"}, [](const std::string&) {});
    EXPECT_EQ(run.result.status, batch ? 0 : 255) << run.result << run.trace;
    EXPECT_NE(run.trace.find("EIO"), std::string::npos) << run.trace;
    EXPECT_NE(run.result.out.find("\r\n\nERROR! Could not open " + shown(dir, "X.GIF") + "!\r\n"),
              std::string::npos)
        << run.result;
    EXPECT_EQ(run.result.out.find("Trimmed"), std::string::npos) << run.result;
    EXPECT_EQ(read_file(dir.file("t.log")),
              log_header_bytes + log_failure_bytes(shown(dir, "X.GIF"), "COULD NOT OPEN FILE") +
                  (batch ? record : ""));
    EXPECT_EQ(read_file(path), gif + std::string(4, '\0'));
    EXPECT_EQ(stat_of(path).mtime_sec, before.mtime_sec);
  }
}

// Written over during the check, between the read and the cut: the file
// keeps what was written, and the refused cut is said.
TEST_F(Faults, FileWrittenOverDuringTheCheckIsNotCut) {
  const std::string gif = gifgen::minimal_gif();
  const std::string found = gif + std::string(4, '\0');
  struct Case {
    const char* what;
    std::string written;  // over the file, in place, once it was read
    bool append;
  } cases[] = {
      {"the same size, another picture", gifgen::minimal_gif().substr(0, 30) + std::string(9, '\x07'), false},
      {"the same bytes again", found, false},
      {"bytes appended", std::string(5, '\x01'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("X.GIF");
    write_file(path, found);
    set_old_date(path);
    // The second open of the file, for update, waits a second: the file is
    // written over meanwhile.
    const FaultRun run = run_with_fault(
        dir, path, path, "openat", "openat:delay_enter=1000000:when=2", {"/t"}, [&](const std::string& trace) {
          ASSERT_TRUE(wait_for_trace(trace, "O_RDWR"));
          FILE* f = std::fopen(path.c_str(), c.append ? "ab" : "r+b");
          ASSERT_NE(f, nullptr);
          std::fwrite(c.written.data(), 1, c.written.size(), f);
          std::fclose(f);
        });
    EXPECT_EQ(run.result.status, 255) << run.result << run.trace;
    EXPECT_NE(run.result.out.find("ERROR! Could not open " + shown(dir, "X.GIF") + "!"), std::string::npos)
        << run.result;
    EXPECT_EQ(read_file(path), c.append ? found + c.written : c.written);
  }
}

// A signal that ends the run, come between the cut and the times given
// back, waits for them: the file is never left cut with a new date, and the
// run still ends by that signal.
TEST_F(Faults, SignalDuringTheCutWaitsForTheTimes) {
  const std::string gif = gifgen::minimal_gif();
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const std::string path = dir.file("X.GIF");
    write_file(path, gif + std::string(4, '\0'));
    set_old_date(path);
    const Stat before = stat_of(path);
    const FaultRun run = run_with_fault(
        dir, path, path, "ftruncate", "ftruncate:delay_exit=500000", {"/t"}, [&](const std::string& trace) {
          ASSERT_TRUE(wait_for_trace(trace, "ftruncate("));
          const long pid = std::strtol(read_file(trace).c_str(), nullptr, 10);
          ASSERT_GT(pid, 0);
          ::kill(static_cast<pid_t>(pid), sig);
        });
    EXPECT_EQ(read_file(path), gif) << run.result << run.trace;
    const Stat after = stat_of(path);
    EXPECT_EQ(after.mtime_sec, before.mtime_sec) << run.trace;
    EXPECT_EQ(after.mtime_nsec, before.mtime_nsec) << run.trace;
    // With no terminal, Ctrl-C's question reads the end of the input: yes.
    if (sig == SIGINT)
      EXPECT_EQ(run.result.status, 255) << run.result;
    else
      EXPECT_EQ(run.result.signal, sig) << run.result << run.trace;
  }
}

}  // namespace
