#include "report/line_file.h"

#include <limits.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/fixture.h"
#include "platform/wait.h"

namespace {

// A datagram socket as standard output, which keeps every write apart: a
// LineFile over the handle the program would write its results through, and
// the other end.
struct GatheringSocket {
  int reader = -1;
  LineFile lines;
  GatheringSocket() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, ends) != 0) return;
    const int saved_out = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    lines.take(file_open_standard_output(), "\n");
    dup2(saved_out, STDOUT_FILENO);
    close(saved_out);
    close(ends[1]);
    reader = ends[0];
    lines.gather();
  }
  ~GatheringSocket() {
    if (reader >= 0) close(reader);
  }
  // The writes that have come, one string each.
  std::vector<std::string> writes() const {
    std::vector<std::string> got;
    char buf[16384];
    for (ssize_t n; (n = recv(reader, buf, sizeof buf, MSG_DONTWAIT)) >= 0;)
      got.emplace_back(buf, static_cast<std::size_t>(n));
    return got;
  }
};

void pause_ms(long ms) {
  const timespec pause{0, ms * 1'000'000};
  nanosleep(&pause, nullptr);
}

// Lines for a pipe or socket reach it in writes of whole lines, PIPE_BUF
// bytes at most, which its reader takes at once; the first line of a run
// goes at once, the rest when the next would not fit, when the oldest has
// waited a tenth of a second (seen at a file's read), and at a flush; a
// longer line goes alone. A regular file is written at each write, and a
// reader gone makes the writes fail.
TEST(LineFile, LinesForAPipeAreGatheredIntoWholeWrites) {
  GatheringSocket s;
  ASSERT_TRUE(s.lines.is_open());
  ASSERT_TRUE(s.lines.write("first\n"));
  EXPECT_EQ(s.writes(), std::vector<std::string>{"first\n"});

  const std::string line = std::string(99, 'x') + "\n";
  std::string all;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(s.lines.write(line));
    all += line;
  }
  const std::string long_line = std::string(PIPE_BUF + 10, 'y') + "\n";
  ASSERT_TRUE(s.lines.write(long_line));
  std::vector<std::string> got = s.writes();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), long_line);
  got.pop_back();
  std::string joined;
  for (const std::string& w : got) {
    EXPECT_LE(w.size(), std::size_t{PIPE_BUF});
    EXPECT_TRUE(w.ends_with('\n'));
    joined += w;
  }
  EXPECT_EQ(joined, all);
  EXPECT_EQ(got.size(), (all.size() + PIPE_BUF - 1) / PIPE_BUF);

  ASSERT_TRUE(s.lines.write("a\n"));
  ASSERT_TRUE(s.lines.write("b\n"));
  EXPECT_TRUE(s.writes().empty());
  ASSERT_TRUE(s.lines.flush());
  EXPECT_EQ(s.writes(), std::vector<std::string>{"a\nb\n"});

  ASSERT_TRUE(s.lines.write("c\n"));
  EXPECT_TRUE(s.writes().empty());
  pause_ms(120);
  TempDir dir;
  write_file(dir.file("x"), "x");
  const FileHandle other = file_open_read(dir.file("x").c_str());
  char byte = 0;
  file_read(other, &byte, 1);
  file_close(other);
  EXPECT_EQ(s.writes(), std::vector<std::string>{"c\n"});

  // A write that fails before a wait is told by the next write.
  ASSERT_TRUE(s.lines.write("d\n"));
  close(s.reader);
  s.reader = -1;
  before_wait(Wait::key);
  EXPECT_FALSE(s.lines.write("e\n"));
  EXPECT_FALSE(s.lines.is_open());

  // A regular file's lines are there at once.
  LineFile log;
  ASSERT_TRUE(log.take(file_open_append(dir.file("log").c_str()), "\n"));
  log.gather();
  ASSERT_TRUE(log.write("one\n"));
  ASSERT_TRUE(log.write("two\n"));
  EXPECT_EQ(read_file(dir.file("log")), "one\ntwo\n");
}

// Before a wait for input (a list's names, the question's key) and at the
// process's end, every gathered line goes; before a file's read, which may
// be a short one, only once the oldest has waited its time. Closing the
// file writes the rest too.
TEST(LineFile, GatheredLinesGoBeforeTheProgramWaits) {
  for (Wait wait : {Wait::input, Wait::key, Wait::end}) {
    SCOPED_TRACE(static_cast<int>(wait));
    GatheringSocket s;
    ASSERT_TRUE(s.lines.write("first\n"));
    ASSERT_TRUE(s.lines.write("a\n"));
    before_wait(Wait::read);
    EXPECT_EQ(s.writes(), std::vector<std::string>{"first\n"});
    before_wait(wait);
    EXPECT_EQ(s.writes(), std::vector<std::string>{"a\n"});
  }
  GatheringSocket s;
  ASSERT_TRUE(s.lines.write("first\n"));
  ASSERT_TRUE(s.lines.write("last\n"));
  s.lines.take(no_file, "\n");
  EXPECT_EQ(s.writes(), (std::vector<std::string>{"first\n", "last\n"}));
  before_wait(Wait::end);  // the file closed took its hook with it
}

}  // namespace
