// Bytes after the last trailer through the whole program: the image size it
// reports, and the cut with /t, which must take exactly the excess bytes off
// the file that was inspected and give the file back its times.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "harness/screen.h"
#include "report_format.h"

namespace {

using pictoll_test::banner_bytes;
using pictoll_test::log_failure_bytes;
using pictoll_test::log_header_bytes;
using pictoll_test::log_record_bytes;
using pictoll_test::row_bytes;

const std::string gif = gifgen::minimal_gif();  // 1 x 1, two colours, one image

// The rows of a file of gifgen::minimal_gif's kind dated 1994-03-15, up to
// the "image size" row.
std::string rows_before_size(const std::string& name, std::uint64_t file_size, bool walked = true) {
  return row_bytes("filename", name) + row_bytes("type", "GIF89a") +
         row_bytes("file size", std::to_string(file_size)) + row_bytes("date", "03-15-94") +
         row_bytes("width", "1") + row_bytes("height", "1") + row_bytes("Global Map", "yes") +
         row_bytes("colors", "2") + (walked ? row_bytes("Interlaced", "no") : "");
}

std::string size_row(std::uint64_t image_size) {
  return row_bytes("image size", std::to_string(image_size)) + "\r\n";
}

std::string trimmed_line(std::uint64_t excess) {
  return "\r\nTrimmed " + std::to_string(excess) + " excess bytes\r\n";
}

// The log record of a file of gifgen::minimal_gif's kind dated 1994-03-15.
std::string record(const std::string& name, std::uint64_t image_size, const std::string& flags) {
  return log_record_bytes(name, image_size, "03-15-94", 1, 1, 2, flags);
}

std::string failure_line(const std::string& path) {
  return log_failure_bytes(path, "COULD NOT OPEN FILE");
}

RunResult run_in(const std::string& dir, const std::vector<std::string>& args,
                 bool terminal = false, bool unprivileged = false) {
  RunOptions o;
  o.args = args;
  o.cwd = dir;
  o.terminal = terminal;
  o.unprivileged = unprivileged;
  o.timeout_ms = 20000;
  return run_program(o);
}

void write_dated(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  write_file(path, bytes);
  set_mtime(path, 1994, 3, 15);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(Trim, ExcessIsMeasuredAndCutOnlyWithTheOption) {
  struct Case {
    const char* what;
    std::string after;  // bytes after the trailer
    std::uint64_t kept;
  } cases[] = {
      {"ends with its trailer", "", gif.size()},
      {"three zero bytes", std::string(3, '\0'), gif.size()},
      {"a second ';' and a zero byte", std::string(";\0", 2), gif.size() + 1},
  };
  for (const Case& c : cases) {
    for (bool trim : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (trim ? ", /t" : ", no /t"));
      TempDir dir;
      const std::string bytes = gif + c.after;
      write_dated(dir.file("X.GIF"), bytes);
      std::vector<std::string> args = {"X.GIF", "/lt.log"};
      if (trim) args.push_back("/t");
      const RunResult r = run_in(dir.path(), args);
      const bool cut = trim && c.kept < bytes.size();
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.out, banner_bytes + rows_before_size("X.GIF", bytes.size()) + size_row(c.kept) +
                           (cut ? trimmed_line(bytes.size() - c.kept) : ""))
          << r;
      EXPECT_EQ(read_file(dir.file("X.GIF")), trim ? bytes.substr(0, c.kept) : bytes);
      EXPECT_EQ(read_file(dir.file("t.log")),
                log_header_bytes + record("X.GIF", c.kept, cut ? "T " : ""));
    }
  }
}

TEST(Trim, CutKeepsBothTimesToTheNanosecond) {
  TempDir dir;
  const std::string path = dir.file("X.GIF");
  write_file(path, gif + std::string(3, '\0'));
  const timespec times[2] = {{1000000001, 123456789},
                             {800000003, 987654321}};  // access, modification
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const RunResult r = run_in(dir.path(), {"X.GIF", "/t"});
  ASSERT_EQ(r.status, 0) << r;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t(gif.size()));
  // Windows keeps file times in steps of 100 ns: as exact as it can hold.
  const long step = testing_windows_build() ? 100 : 1;
  EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
  EXPECT_EQ(st.st_atim.tv_nsec, times[0].tv_nsec / step * step);
  EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec / step * step);
}

// A file that cannot be cut ends a single-file run before the minimum
// checks: no record, status 255, in quiet mode too; it keeps its bytes and
// its date.
void expect_uncuttable_file_ends_a_single_file_run(mode_t mode) {
  const std::string message = "\r\n\nERROR! Could not open X.GIF!\r\n";
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    TempDir dir;
    const std::string bytes = gif + std::string(3, '\0');
    write_dated(dir.file("X.GIF"), bytes, mode);
    struct stat before {};
    ASSERT_EQ(::stat(dir.file("X.GIF").c_str(), &before), 0);
    write_dated(dir.file("t.log"), "", 0666);  // empty: new on POSIX
    std::vector<std::string> args = {"X.GIF", "/t", "/w9999", "/lt.log"};
    if (quiet) args.push_back("/q");
    const RunResult r = run_in(dir.path(), args, false, true);
    EXPECT_EQ(r.status, 255) << r;
    EXPECT_EQ(r.out,
              quiet ? message : banner_bytes + rows_before_size("X.GIF", bytes.size()) + message)
        << r;
    EXPECT_EQ(read_file(dir.file("t.log")), log_header_bytes + failure_line("X.GIF"));
    EXPECT_EQ(read_file(dir.file("X.GIF")), bytes);
    struct stat after {};
    ASSERT_EQ(::stat(dir.file("X.GIF").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
}

TEST(Trim, ReadOnlyFileEndsASingleFileRun) {
  const std::string reason = unprivileged_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  expect_uncuttable_file_ends_a_single_file_run(0444);
}

// One the user may write but does not own: its times could not be given
// back after a cut.
TEST(Trim, WritableFileOfAnotherUserEndsASingleFileRun) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsAnotherOwner;
  const std::string reason = unprivileged_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  expect_uncuttable_file_ends_a_single_file_run(0666);
}

// Nothing to cut, nothing opened for writing: a read-only file passes.
TEST(Trim, ReadOnlyFileWithNothingToCut) {
  const std::string reason = unprivileged_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  struct Case {
    const char* what;
    std::string bytes;
    bool walked;
  } cases[] = {
      {"ends with its trailer", gif, true},
      {"no ';' at all, /i", gif.substr(0, gif.size() - 1) + std::string(2, '\0'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_dated(dir.file("X.GIF"), c.bytes, 0444);
    std::vector<std::string> args = {"X.GIF", "/t"};
    if (!c.walked) args.push_back("/i");
    const RunResult r = run_in(dir.path(), args, false, true);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, banner_bytes + rows_before_size("X.GIF", c.bytes.size(), c.walked) +
                         size_row(c.bytes.size()))
        << r;
    EXPECT_EQ(read_file(dir.file("X.GIF")), c.bytes);
  }
}

TEST(Trim, ReadOnlyFileMessageOnTheTerminal) {
  const std::string reason = unprivileged_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  write_dated(dir.file("X.GIF"), gif + std::string(3, '\0'), 0444);
  const RunResult r = run_in(dir.path(), {"X.GIF", "/t"}, true, true);
  ASSERT_EQ(r.status, 255) << r;
  const Screen s = screen_of(r);
  const std::vector<std::string> lines = s.lines();
  ASSERT_GE(lines.size(), 3u) << r;
  const int n = int(lines.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"Interlaced.......no", "", "ERROR! Could not open X.GIF!"}))
      << r;
  const std::map<std::uint8_t, char> legend = {{79, 'R'}, {7, '.'}};
  EXPECT_EQ(s.attr_line(n - 1, legend), std::string(28, 'R') + std::string(52, '.'));
  EXPECT_EQ(s.attr_line(n, legend), std::string(80, '.'));  // cleared in the start-up attribute
  EXPECT_EQ(s.cursor_line(), n);
  EXPECT_EQ(s.cursor_col(), 0);
}

// In a batch run the file that cannot be cut is reported, then judged and
// logged as if /t were off for it, and the next file is still cut.
TEST(Trim, ReadOnlyFileInABatchRun) {
  const std::string reason = unprivileged_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const std::string message = "\r\n\nERROR! Could not open SUB/A.GIF!\r\n";
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    const std::string bytes = gif + std::string(3, '\0');
    write_dated(dir.file("sub/A.GIF"), bytes, 0444);
    write_dated(dir.file("sub/B.GIF"), bytes, 0666);
    // The user's own file: its times can be given back after the cut. (Run
    // as root, the tests' user is uid 65534; otherwise the file is ours.)
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir.file("sub/B.GIF").c_str(), 65534, 65534), 0);
    }
    write_dated(dir.file("t.log"), "", 0666);
    std::vector<std::string> args = {"sub/*.gif", "/t", "/lt.log"};
    if (quiet) args.push_back("/q");
    const RunResult r = run_in(dir.path(), args, false, true);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, quiet ? message
                           : banner_bytes + rows_before_size("A.GIF", bytes.size()) + message +
                                 size_row(gif.size()) + rows_before_size("B.GIF", bytes.size()) +
                                 size_row(gif.size()) + trimmed_line(3))
        << r;
    EXPECT_EQ(read_file(dir.file("t.log")), log_header_bytes + failure_line("SUB/A.GIF") +
                                                record("A.GIF", gif.size(), "") +
                                                record("B.GIF", gif.size(), "T "));
    EXPECT_EQ(read_file(dir.file("sub/A.GIF")), bytes);
    EXPECT_EQ(read_file(dir.file("sub/B.GIF")), gif);
  }
}

// A link that someone else planted (in a directory others may write to) is
// read through but never cut through: root running a batch there must not
// cut a root-only file the link points at. Root's own links are followed.
TEST(Trim, PlantedLinkIsNotCutThrough) {
  if (testing_windows_build()) GTEST_SKIP() << "link owners are POSIX's";
  if (::geteuid() != 0) GTEST_SKIP() << "planting a link of uid 65534 needs root";
  const std::string bytes = gif + std::string(3, '\0');
  for (uid_t owner : {uid_t(65534), uid_t(0)}) {
    SCOPED_TRACE(owner == 0 ? "root's own link" : "planted by uid 65534");
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("up").c_str(), 01777), 0);
    write_dated(dir.file("secret"), bytes, 0600);
    ASSERT_EQ(::symlink("../secret", dir.file("up/x.gif").c_str()), 0);
    ASSERT_EQ(::lchown(dir.file("up/x.gif").c_str(), owner, owner), 0);
    for (bool batch : {false, true}) {
      SCOPED_TRACE(batch ? "batch" : "single file");
      write_file(dir.file("secret"), bytes);
      const RunResult r = run_in(dir.path(), {batch ? "up/*.gif" : "up/x.gif", "/t", "/q"});
      if (owner == 0) {
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(read_file(dir.file("secret")), gif);
      } else {
        EXPECT_EQ(r.status, batch ? 0 : 255) << r;
        EXPECT_EQ(r.out, "\r\n\nERROR! Could not open UP/x.gif!\r\n") << r;
        EXPECT_EQ(read_file(dir.file("secret")), bytes);
      }
    }
  }
}

// Each file of a batch run is measured and cut by its own excess.
TEST(Trim, BatchRunCutsEachFileByItsOwnExcess) {
  TempDir dir;
  const std::string a = gif + std::string(3, '\0'), b = gif, c = gif + std::string(";\0", 2);
  write_dated(dir.file("A.GIF"), a);
  write_dated(dir.file("B.GIF"), b);
  write_dated(dir.file("C.GIF"), c);
  const RunResult r = run_in(dir.path(), {"*.GIF", "/t", "/lt.log"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, banner_bytes + rows_before_size("A.GIF", a.size()) + size_row(gif.size()) +
                       trimmed_line(3) + rows_before_size("B.GIF", b.size()) +
                       size_row(gif.size()) + rows_before_size("C.GIF", c.size()) +
                       size_row(gif.size() + 1) + trimmed_line(1))
      << r;
  EXPECT_EQ(read_file(dir.file("A.GIF")), gif);
  EXPECT_EQ(read_file(dir.file("B.GIF")), gif);
  EXPECT_EQ(read_file(dir.file("C.GIF")), gif + ";");
  EXPECT_EQ(read_file(dir.file("t.log")), log_header_bytes + record("A.GIF", gif.size(), "T ") +
                                              record("B.GIF", gif.size(), "") +
                                              record("C.GIF", gif.size() + 1, "T "));
}

TEST(Trim, QuietRunStillCuts) {
  TempDir dir;
  write_dated(dir.file("X.GIF"), gif + std::string(3, '\0'));
  const RunResult r = run_in(dir.path(), {"X.GIF", "/t", "/q", "/lt.log"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "") << r;
  EXPECT_EQ(read_file(dir.file("X.GIF")), gif);
  EXPECT_EQ(read_file(dir.file("t.log")), log_header_bytes + record("X.GIF", gif.size(), "T "));
}

// Only without the walk can a file have no ';' at all: it is measured whole
// and left whole.
TEST(Trim, FileWithoutAnyTrailerByteIsNeverCut) {
  TempDir dir;
  std::string bytes = gif.substr(0, gif.size() - 1) + std::string(5, '\0');
  ASSERT_EQ(bytes.find(';'), std::string::npos);
  write_dated(dir.file("X.GIF"), bytes);
  const RunResult r = run_in(dir.path(), {"X.GIF", "/i", "/t", "/lt.log"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            banner_bytes + rows_before_size("X.GIF", bytes.size(), false) + size_row(bytes.size()))
      << r;
  EXPECT_EQ(read_file(dir.file("X.GIF")), bytes);
  EXPECT_EQ(read_file(dir.file("t.log")), log_header_bytes + record("X.GIF", bytes.size(), ""));
}

// A scratch directory for sparse files. The trailer search reads their holes
// back byte for byte; on tmpfs that is several times faster than on a disk.
class SparseDir {
 public:
  SparseDir() {
    std::string templ = "/dev/shm/pictoll-sparse-XXXXXX";
    if (::mkdtemp(templ.data()) != nullptr && ::chmod(templ.c_str(), 0755) == 0) own_ = templ;
  }
  ~SparseDir() {
    std::error_code ignored;
    if (!own_.empty()) std::filesystem::remove_all(own_, ignored);
  }
  std::string path() const { return own_.empty() ? fallback_.path() : own_; }

 private:
  TempDir fallback_;
  std::string own_;
};

void write_at(const std::string& path, const std::string& bytes, std::uint64_t offset) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size()));
  ::close(fd);
}

std::string read_at(const std::string& path, std::size_t n, std::uint64_t offset) {
  std::string bytes(n, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "";
  bytes.resize(std::size_t(std::max<ssize_t>(::pread(fd, bytes.data(), n, off_t(offset)), 0)));
  ::close(fd);
  return bytes;
}

// Offsets and counts past 4 GiB: a 32-bit size, kept length or excess count
// anywhere would cut the file in the wrong place or misreport it. `trailer_at`
// puts a second ';' there (0: none, zeros follow the GIF).
void check_sparse_file(std::uint64_t size, std::uint64_t trailer_at, std::uint64_t kept) {
  SparseDir dir;
  const std::string path = dir.path() + "/BIG.GIF";
  write_file(path, gif);
  ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0);
  if (trailer_at != 0) write_at(path, ";", trailer_at);
  set_mtime(path, 1994, 3, 15);
  // Not below the largest size minimum: the size is compared in 64 bits.
  const RunResult r = run_in(dir.path(), {"BIG.GIF", "/i", "/t", "/s-1", "/lt.log"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, banner_bytes + rows_before_size("BIG.GIF", size, false) + size_row(kept) +
                       trimmed_line(size - kept))
      << r;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(std::uint64_t(st.st_size), kept);
  EXPECT_EQ(read_at(path, gif.size(), 0), gif);
  EXPECT_EQ(read_at(path, 2, kept - 1), ";");  // the last byte kept, then the end
  EXPECT_EQ(read_file(dir.path() + "/t.log"), log_header_bytes + record("BIG.GIF", kept, "T "));
}

const std::uint64_t four_gib = std::uint64_t{1} << 32;

TEST(Trim, TrailerPast4GiB) { check_sparse_file(four_gib + 1000, four_gib + 5, four_gib + 6); }

// The search reads more than 4 GiB of holes back to the GIF at the start:
// about a second, most of it in the kernel.
TEST(Trim, ExcessOver4GiB) { check_sparse_file(four_gib + 1000, 0, gif.size()); }

}  // namespace
