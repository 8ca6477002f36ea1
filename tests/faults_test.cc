// Faults a sound machine does not make: a read or a cut that the system
// refuses, a file written over while it is checked, a signal between the cut
// and the times given back. strace injects them into the program's own
// system calls on the file under test (-P), so every other call runs as
// usual. What must hold: a cut, a log line or a status is never a lie.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
                        const std::string& calls, const std::string& inject,
                        std::vector<std::string> options, Meanwhile meanwhile) {
  const std::string trace = dir.file("strace.out");
  RunOptions o;
  o.program = strace_path();
  o.args = {"-f",           "-qq",
            "-o",           trace,
            "-P",           path,
            "-e",           "trace=" + calls,
            "-e",           "inject=" + inject,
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
  return run_with_fault(dir, path, path, calls, inject, std::move(options),
                        [](const std::string&) {});
}

// Waits until the trace shows `text`; false after ten seconds.
bool wait_for_trace(const std::string& trace, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (::access(trace.c_str(), R_OK) == 0 && read_file(trace).find(text) != std::string::npos)
      return true;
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
  return GifBuilder{}
      .header("GIF89a", 1, 1, gifgen::screen_flags(true, 1))
      .color_table(2)
      .image(image)
      .trailer()
      .data;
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
std::string shown(const TempDir& dir, const std::string& name) {
  return upper(dir.path() + "/") + name;
}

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
      {"excess bytes unreadable, /t",
       small + std::string(600000, '\0'),
       "read:error=EIO:when=2+",
       {"/t"}},
      {"the backward search fails once, /i /t",
       small + std::string(600000, '\0') + ";" + std::string(3, '\0'),
       "pread64:error=EIO:when=1",
       {"/i", "/t"}},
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
    EXPECT_TRUE(left == c.bytes) << "the file changed: " << left.size() << " bytes left of "
                                 << c.bytes.size();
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
    const FaultRun run =
        run_with_fault(dir, path, batch ? dir.file("*.GIF") : path, "ftruncate",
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

// The times given back after the cut are refused (a server that timed out,
// a file system that turned read-only): they are tried again, and when they
// still cannot be set the run tells the truth, that the file was cut and its
// date not given back, in quiet mode too.
TEST_F(Faults, DateNotRestoredAfterTheCutIsTold) {
  const std::string gif = gifgen::minimal_gif();
  const std::string record = "X.GIF              35  11-23-96     1    1    2  T \r\n";
  struct Case {
    const char* what;
    std::string inject;  // on utimensat: the first call is the test before the cut
    bool batch, quiet;
  } cases[] = {
      {"refused once: the second try gives the times back", "utimensat:error=EIO:when=2", false,
       false},
      {"EIO", "utimensat:error=EIO:when=2+", false, false},
      {"ENOSPC, batch", "utimensat:error=ENOSPC:when=2+", true, false},
      {"EAGAIN, quiet", "utimensat:error=EAGAIN:when=2+", false, true},
      // The signal waits until the truth is told, then ends the run.
      {"SIGTERM at the refused times", "utimensat:error=EIO:signal=TERM:when=2+", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool told = c.inject.ends_with("+");
    TempDir dir;
    const std::string path = dir.file("X.GIF");
    write_file(path, gif + std::string(4, '\0'));
    set_old_date(path);
    const Stat before = stat_of(path);
    std::vector<std::string> options = {"/t", "/lt.log", "--results=r.jsonl"};
    if (c.quiet) options.push_back("/q");
    const FaultRun run = run_with_fault(dir, path, c.batch ? dir.file("*.GIF") : path, "utimensat",
                                        c.inject, options, [](const std::string&) {});
    EXPECT_NE(run.trace.find("(INJECTED)"), std::string::npos) << run.trace;  // the fault was made
    EXPECT_EQ(read_file(path), gif);
    const std::string message =
        "\r\nERROR! Could not restore the date of " + shown(dir, "X.GIF") + "!\r\n";
    const std::string trimmed = "\r\nTrimmed 4 excess bytes\r\n";
    std::string results = read_file(dir.file("r.jsonl"));
    if (told) {
      if (c.inject.find("signal=TERM") != std::string::npos)
        EXPECT_EQ(run.result.signal, SIGTERM) << run.result << run.trace;
      else
        EXPECT_EQ(run.result.status, c.batch ? 0 : 255) << run.result << run.trace;
      EXPECT_TRUE(run.result.out.ends_with(c.quiet ? message : trimmed + message)) << run.result;
      EXPECT_EQ(read_file(dir.file("t.log")),
                log_header_bytes + record +
                    log_failure_bytes(shown(dir, "X.GIF"), "DATE NOT RESTORED"));
      EXPECT_NE(results.find("\"status\":255,\"failure\":\"DATE NOT RESTORED\",\"flags\":[]"),
                std::string::npos)
          << results;
    } else {
      EXPECT_EQ(run.result.status, 0) << run.result << run.trace;
      EXPECT_TRUE(run.result.out.ends_with(trimmed)) << run.result;
      EXPECT_EQ(read_file(dir.file("t.log")), log_header_bytes + record);
      EXPECT_EQ(stat_of(path).mtime_sec, before.mtime_sec);
      EXPECT_EQ(stat_of(path).mtime_nsec, before.mtime_nsec);
      EXPECT_NE(results.find("\"status\":0,\"flags\":[]"), std::string::npos) << results;
    }
    EXPECT_TRUE(results.ends_with(",\"image_size\":35,\"trimmed\":true}\n")) << results;
  }
}

// A directory that is there but cannot be listed to its end is no empty
// directory: the run ends before any file is checked, with 255 and a line
// that says so in the log and in the results file. The listing fails at its
// first read, at the read that would have ended it, at the status of an
// entry; or the open finds no descriptor left (a real limit).
TEST_F(Faults, DirectoryThatCannotBeListedEndsTheRun) {
  struct Case {
    const char* what;
    std::string inject;  // on the directory's own calls; "" for the limit
    // The entries are links, whose status the search must ask for: a
    // regular file the directory itself names as one is not asked about.
    bool links = false;
  } cases[] = {
      {"I/O error at the first read", "getdents64:error=EIO:when=1"},
      {"I/O error at the end of the listing", "getdents64:error=EIO:when=2"},
      {"no memory for the listing", "getdents64:error=ENOMEM:when=1"},
      {"I/O error at an entry's status", "newfstatat:error=EIO:when=3", true},
      {"no descriptor left for the directory", ""},
  };
  const std::string gif = gifgen::minimal_gif();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    for (const char* name : {"a.gif", "b.gif", "c.gif"}) {
      if (!c.links) {
        write_file(dir.file("sub/") + name, gif);
        continue;
      }
      write_file(dir.file(name), gif);
      ASSERT_EQ(::symlink((std::string("../") + name).c_str(), (dir.file("sub/") + name).c_str()),
                0);
    }
    const std::vector<std::string> options = {"/lt.log", "--results=r.jsonl"};
    RunResult r;
    if (c.inject.empty()) {
      // The sanitizers' runtime is loaded at the start, through descriptors.
      if (program_path().ends_with("-san")) continue;
      // Standard input, output and error take all there are: the log and
      // the results file are not asked for.
      RunOptions o;
      o.terminal = false;
      o.cwd = dir.path();
      o.args = {"sub/*.gif"};
      o.limits = {{RLIMIT_NOFILE, 3}};
      r = run_program(o);
    } else {
      const FaultRun run =
          run_with_fault(dir, dir.file("sub"), "sub/*.gif", "getdents64,newfstatat", c.inject,
                         options, [](const std::string&) {});
      EXPECT_NE(run.trace.find("(INJECTED)"), std::string::npos) << run.trace;
      r = run.result;
      EXPECT_EQ(read_file(dir.file("t.log")),
                log_header_bytes + log_failure_bytes("SUB/", "CAN'T READ DIRECTORY"));
      EXPECT_EQ(read_file(dir.file("r.jsonl")),
                "{\"path\":\"sub/*.gif\",\"status\":255,\"failure\":\"CAN'T READ DIRECTORY\"}\n");
    }
    EXPECT_EQ(r.status, 255) << r;
    EXPECT_TRUE(r.out.ends_with("PicToll v2.1\r\n\r\n\r\nERROR! Can't read directory SUB/!\r\n"))
        << r;
  }
}

// A run ended by SIGTERM right after it created its log, before the header,
// leaves the log empty; the next run takes it as the new log it is.
TEST_F(Faults, LogLeftEmptyBySigtermGetsItsHeaderFromTheNextRun) {
  TempDir dir;
  const std::string path = dir.file("X.GIF");
  write_file(path, gifgen::minimal_gif());
  set_old_date(path);
  const std::string log = dir.file("t.log");
  const FaultRun killed = run_with_fault(dir, log, path, "openat", "openat:signal=TERM:when=1",
                                         {"/l" + log}, [](const std::string&) {});
  EXPECT_EQ(killed.result.signal, SIGTERM) << killed.result << killed.trace;
  ASSERT_EQ(read_file(log), "");
  RunOptions o;
  o.terminal = false;
  o.args = {path, "/l" + log};
  EXPECT_EQ(run_program(o).status, 0);
  EXPECT_EQ(read_file(log),
            log_header_bytes + "X.GIF              35  11-23-96     1    1    2  \r\n");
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
      {"the same size, another picture",
       gifgen::minimal_gif().substr(0, 30) + std::string(9, '\x07'), false},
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
    const FaultRun run =
        run_with_fault(dir, path, path, "openat", "openat:delay_enter=1000000:when=2", {"/t"},
                       [&](const std::string& trace) {
                         ASSERT_TRUE(wait_for_trace(trace, "O_RDWR"));
                         FILE* f = std::fopen(path.c_str(), c.append ? "ab" : "r+b");
                         ASSERT_NE(f, nullptr);
                         std::fwrite(c.written.data(), 1, c.written.size(), f);
                         std::fclose(f);
                       });
    EXPECT_EQ(run.result.status, 255) << run.result << run.trace;
    EXPECT_NE(run.result.out.find("ERROR! Could not open " + shown(dir, "X.GIF") + "!"),
              std::string::npos)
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
    const FaultRun run = run_with_fault(dir, path, path, "ftruncate", "ftruncate:delay_exit=500000",
                                        {"/t"}, [&](const std::string& trace) {
                                          ASSERT_TRUE(wait_for_trace(trace, "ftruncate("));
                                          const long pid =
                                              std::strtol(read_file(trace).c_str(), nullptr, 10);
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
