// The whole inspection of one file, every stage, on any bytes and with any
// switches and minimums (layout in check_file_input.h), in batch mode.
// Beyond the sanitizers, each input must leave: the verdict and facts that
// the plain reading of tests/reference/plain_reading.h gives, the file
// unchanged unless a trim cut exactly its excess, its times kept either way,
// and no file handle open. With
// PICTOLL_FUZZ_SLOW_MS set (run.sh's replay), an inspection slower than
// that many milliseconds fails the input too.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check_file_input.h"
#include "gif/check_file.h"
#include "gif/check_options.h"
#include "gif/file_report.h"
#include "platform/console.h"
#include "reference/plain_reading.h"
#include "report/check_report.h"
#include "report/log.h"
#include "report/results.h"

namespace {

std::string temp_dir;
std::string gif_path;
CheckOptions options;  // as the command line would leave them for a file
FileReport report;
Log fuzz_log;         // on /dev/null
ResultsFile results;  // none

// The report's events, and what the checks here compare: every image's
// interlaced flag and the verdict.
struct Watched final : CheckEvents {
  explicit Watched(CheckReport& report) : to(report) {}
  CheckReport& to;
  std::vector<bool> rows;
  bool judged_it = false;
  Verdict verdict;

  void screen_read(const FileReport& r) override { to.screen_read(r); }
  void colors_read(const FileReport& r) override { to.colors_read(r); }
  void giflite_probed(const FileReport& r) override { to.giflite_probed(r); }
  void walk_begun() override { to.walk_begun(); }
  void image_seen(bool interlaced) override {
    rows.push_back(interlaced);
    to.image_seen(interlaced);
  }
  void images_counted(std::uint64_t count) override { to.images_counted(count); }
  void image_data_checked(const ImageData& d) override { to.image_data_checked(d); }
  void measured(const FileReport& r) override { to.measured(r); }
  void judged(const FileReport& r, const Verdict& v) override {
    judged_it = true;
    verdict = v;
    to.judged(r, v);
  }
  void failed(const FileReport& r, Failure f) override { to.failed(r, f); }
};
std::vector<bool> rows_seen;
int status_seen = 0;
long slow_ms = -1;  // no time limit unless PICTOLL_FUZZ_SLOW_MS is set

[[noreturn]] void fail(const char* what, unsigned long long got, unsigned long long want) {
  std::fprintf(stderr, "fuzz_check_file: %s: got %llu, expected %llu\n", what, got, want);
  std::abort();
}

void expect(bool ok, const char* what) {
  if (!ok) fail(what, 0, 1);
}

void expect_eq(unsigned long long got, unsigned long long want, const char* what) {
  if (got != want) fail(what, got, want);
}

int free_fd() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(fd);
  return fd;
}

void remove_temp_dir() {
  unlink(gif_path.c_str());
  rmdir(temp_dir.c_str());
}

void write_whole(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  expect(fd >= 0, "create the input file");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    expect(n > 0, "write the input file");
    done += std::size_t(n);
  }
  close(fd);
}

std::string read_whole(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  expect(fd >= 0, "reopen the input file");
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, std::size_t(n));
  close(fd);
  return bytes;
}

std::uint16_t year_rule(std::uint16_t year) {
  return year < 1900 ? std::uint16_t(year + 1900) : year;
}

// The status a file that reaches the minimum checks gets.
std::uint16_t expected_mask(const fuzz_input::Decoded& in, const FileReport& r) {
  using namespace fuzz_input;
  const Minimums& m = in.minimums;
  const unsigned year = (r.file_date >> 9) + 1980u;
  const bool width = m.width && r.width < m.width;
  const bool height = m.height && r.height < m.height;
  const bool colors = m.colors && r.colors < m.colors;
  const bool size = m.size && r.file_size < m.size;
  const bool old = (in.given & min_year) && year < year_rule(m.year);
  const bool giflite = (in.switches & giflite_check) && r.giflite;
  const unsigned sum = width * 1 + height * 2 + colors * 4 + size * 8 + old * 16 + giflite * 32;
  if (in.switches & relaxed) {
    if (giflite) return 252;
    if (width || height || colors) return 251;
  }
  return std::uint16_t(sum);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The report goes to standard output when no console was opened.
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) std::abort();
  close(null_fd);

  // The file's path must stay within the 179 characters the program takes.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp && std::strlen(tmp) < 120 ? tmp : "/tmp";
  std::string templ = base + "/pictoll-fuzz-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    std::perror("fuzz_check_file: mkdtemp");
    std::abort();
  }
  temp_dir = templ;
  gif_path = temp_dir + "/F.GIF";
  if (gif_path.size() > max_path_length) {
    std::fprintf(stderr, "fuzz_check_file: %s is too long a path; set TMPDIR\n", gif_path.c_str());
    std::abort();
  }
  std::atexit(remove_temp_dir);

  if (fuzz_log.open("/dev/null") != LogOpen::opened) std::abort();
  if (const char* limit = std::getenv("PICTOLL_FUZZ_SLOW_MS")) slow_ms = std::atol(limit);
  return 0;
}

namespace {

// Writes the file, sets the options and the report as the run driver does
// for a file of a batch run, and inspects it. Returns the inspection's time.
// `written`, when given, gets the file's status before the inspection.
std::chrono::nanoseconds inspect(const fuzz_input::Decoded& in, struct stat* written = nullptr) {
  using namespace fuzz_input;
  write_whole(gif_path, in.file);
  if (written) expect(stat(gif_path.c_str(), written) == 0, "stat the input file");

  options = CheckOptions{};
  CheckOptions& o = options;
  o.batch = true;
  o.giflite_check = in.switches & giflite_check;
  o.skip_integrity = in.switches & skip_integrity;
  o.relaxed = in.switches & relaxed;
  o.trim = in.switches & trim;
  o.quiet = in.switches & quiet;
  o.mono = in.switches & mono;
  o.log_enabled = in.switches & log;
  o.log_path = "/dev/null";
  console_set_mono(o.mono);
  o.min_width = in.minimums.width;
  o.min_height = in.minimums.height;
  o.min_colors = in.minimums.colors;
  o.min_size = in.minimums.size;
  if (in.given & min_year) o.min_year = year_rule(in.minimums.year);

  report = FileReport{};
  FileReport& r = report;
  r.path = gif_path;
  r.open_path = gif_path;
  r.name = "F.GIF";

  const auto start = std::chrono::steady_clock::now();
  CheckReport writers(o, fuzz_log, results);
  writers.begin_file();
  Watched watched(writers);
  check_file(r, o, watched);
  expect(!writers.log_failed(), "the log (/dev/null) is written");
  expect(writers.end_file(r, {}), "the results line (none) is written");
  rows_seen = watched.rows;
  status_seen = watched.judged_it ? watched.verdict.status : -1;
  return std::chrono::steady_clock::now() - start;
}

// A slow input is slow every time; a moment's descheduling is not: the best
// of three inspections counts.
void expect_quick(const fuzz_input::Decoded& in, std::chrono::nanoseconds first) {
  using std::chrono::milliseconds;
  if (slow_ms < 0 || first <= milliseconds(slow_ms)) return;
  auto best = first;
  for (int i = 0; i < 2 && best > milliseconds(slow_ms); ++i) best = std::min(best, inspect(in));
  const auto ms = std::chrono::duration_cast<milliseconds>(best).count();
  if (best > milliseconds(slow_ms)) fail("inspection time in ms (slow input)", ms, slow_ms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz_input::Decoded in = fuzz_input::decode(data, size);
  // Taken per input: libFuzzer itself may open a descriptor between inputs
  // (the pipe to its symbolizer), which is no handle of ours left open.
  const int free_before = free_fd();
  struct stat before {};
  const auto took = inspect(in, &before);
  const CheckOptions& o = options;
  const FileReport& r = report;

  expect_eq(std::uint64_t(free_fd()), std::uint64_t(free_before),
            "lowest free file descriptor (a handle left open)");

  const reference::Verdict want = reference::check(in.file, o.giflite_check, o.skip_integrity);
  const bool reached = !in.file.empty() && r.image_size != 0;
  expect_eq(reached, want.reaches_checks, "reaches the minimum checks");

  const std::string after = read_whole(gif_path);
  if (reached) {
    expect_eq(r.width, want.width, "width");
    expect_eq(r.height, want.height, "height");
    expect_eq(r.colors, want.colors, "colors");
    if (!o.skip_integrity)
      expect_eq(!rows_seen.empty() && rows_seen.back(), want.interlaced, "interlaced");
    expect_eq(r.giflite, want.giflite, "giflite");
    expect_eq(r.image_size, want.image_size, "image size");
    expect_eq(std::uint64_t(status_seen), expected_mask(in, r), "fail mask");
    const bool cut = o.trim && want.image_size < in.file.size();
    expect_eq(r.trimmed, cut, "trimmed");
    if (cut) expect(after == in.file.substr(0, want.image_size), "the file cut after its last ';'");
  }
  if (!(reached && r.trimmed)) expect(after == in.file, "the file left unchanged");
  // Cut or not, the file keeps its date.
  struct stat now {};
  expect(stat(gif_path.c_str(), &now) == 0, "stat the file after the inspection");
  expect(now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
             now.st_mtim.tv_nsec == before.st_mtim.tv_nsec,
         "the modification time is kept");
  expect_quick(in, took);
  return 0;
}
