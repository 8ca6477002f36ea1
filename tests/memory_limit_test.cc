// Memory that runs out for real: a search of more matches than a small
// address space holds ends the run with a message and status 255, which a
// script knows, never an abort.
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "harness/screen.h"
#include "pictoll_test_util.h"

namespace {

using namespace pictoll_test;

// Far more than the program itself needs (under 3 MiB), far less than the
// names below.
constexpr unsigned long long kLimit = 6ull << 20;

TEST(MemoryLimit, MatchesBeyondTheMemoryEndTheRunWith255) {
  if (testing_windows_build())
    GTEST_SKIP() << "an address space limit is POSIX's; Wine cannot start under one";
  if (program_path().ends_with("-san"))
    GTEST_SKIP() << "the sanitizers reserve far more address space than any limit allows";
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("many").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("one").c_str(), 0755), 0);
  write_file(dir.file("one/a.gif"), gifgen::minimal_gif());
  // 30,000 names of 210 bytes: about 8 MiB to hold them all. Hard links,
  // which are quick to make.
  write_file(dir.file("many/base"), gifgen::minimal_gif());
  const std::string padding(200, 'x');
  for (int i = 0; i < 30000; ++i) {
    std::string name = dir.file("many/" + std::to_string(100000 + i));
    name += padding;
    name += ".gif";
    ASSERT_EQ(::link(dir.file("many/base").c_str(), name.c_str()), 0) << name;
  }
  RunOptions o;
  o.limits = {{RLIMIT_AS, kLimit}};

  // The limit leaves the program room for a run of its own.
  const ProgramRun small = run_in(dir, {"one/*.gif"}, o);
  EXPECT_EQ(small.result.status, 0) << small.result;

  const ProgramRun big = run_in(dir, {"many/*.gif"}, o);
  EXPECT_EQ(big.result.signal, 0) << big.result;
  EXPECT_EQ(big.result.status, 255) << big.result;
  const std::string message = "ERROR! Out of memory!";
  EXPECT_EQ(big.screen.lines(), concat({banner_lines(), {message}})) << big.result;
  EXPECT_EQ(big.screen.attr_line(3, legend()), attrs(message.size(), 'R')) << big.result;
  EXPECT_EQ(big.screen.attr(), 7) << big.result;
}

}  // namespace
