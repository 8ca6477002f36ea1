// A file size limit (ulimit -f), as batch systems set one: the write that
// reaches it is cut short and the next one refused. It costs what was to be
// written, never the run: the log and the results file keep whole lines and
// end the run with 253, a report that no longer fits loses only its rest.
#include <sys/resource.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "pictoll_test_util.h"

namespace {

using namespace pictoll_test;

// 51 small pictures, f100.gif to f150.gif.
void make_files(const TempDir& dir) {
  for (int i = 100; i <= 150; ++i) {
    const std::string name = dir.file("f" + std::to_string(i).append(".gif"));
    write_file(name, gifgen::minimal_gif());
    set_mtime(name, 1999, 1, 2);
  }
}

// The batch run over them, each output it names to a file of `dir`, and the
// report too when `report_file` is set (standard output redirected, as a
// shell does it), with every file the run writes held to `limit` bytes.
RunResult batch(const TempDir& dir, const std::vector<std::string>& outputs, bool report_file,
                unsigned long long limit) {
  RunOptions o;
  o.terminal = false;
  o.cwd = dir.path();
  o.args = {"*.gif", "/w999"};
  o.args.insert(o.args.end(), outputs.begin(), outputs.end());
  if (report_file) {
    o.args.insert(o.args.begin(), {"-c", "exec \"$0\" \"$@\" > report.txt", program_path()});
    o.program = "/bin/sh";
  }
  if (limit != 0) o.limits = {{RLIMIT_FSIZE, limit}};
  return run_program(o);
}

TEST(FileSizeLimit, CostsWhatIsWrittenNeverTheRun) {
  if (testing_windows_build()) GTEST_SKIP() << "a file size limit is POSIX's";
  struct Case {
    const char* what;
    std::vector<std::string> outputs;
    bool report_file;
    const char* limited;  // the file that reaches the limit
    unsigned long long limit;
    int status;
    const char* message;  // the last line of the report
  } cases[] = {
      {"the log",
       {"/lgif.log"},
       false,
       "gif.log",
       1500,
       253,
       "ERROR! Can't write log file gif.log!"},
      {"the results file",
       {"--results=r.jsonl"},
       false,
       "r.jsonl",
       1500,
       253,
       "ERROR! Can't write results file r.jsonl!"},
      // The log stays below the limit, the report does not.
      {"the report", {"/lgif.log"}, true, "report.txt", 6000, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir full, dir;
    make_files(full);
    make_files(dir);
    ASSERT_EQ(batch(full, c.outputs, c.report_file, 0).status, 0);
    const RunResult r = batch(dir, c.outputs, c.report_file, c.limit);
    EXPECT_EQ(r.signal, 0) << r;
    EXPECT_EQ(r.status, c.status) << r;
    const std::string whole = read_file(full.file(c.limited));
    const std::string cut = read_file(dir.file(c.limited));
    ASSERT_GT(whole.size(), c.limit);
    EXPECT_LE(cut.size(), c.limit);
    EXPECT_EQ(whole.compare(0, cut.size(), cut), 0) << escaped(cut);
    if (c.message) {
      // Whole lines only, and the run says why it ended.
      EXPECT_TRUE(cut.ends_with("\n")) << escaped(cut);
      EXPECT_GT(cut.size(), c.limit / 2);
      EXPECT_TRUE(r.out.ends_with(std::string("\r\n").append(c.message).append("\r\n"))) << r;
    } else {
      // Only the rest of the report is lost: every file was checked and
      // logged.
      EXPECT_EQ(cut.size(), c.limit);
      EXPECT_EQ(read_file(dir.file("gif.log")), read_file(full.file("gif.log")));
    }
  }
}

}  // namespace
