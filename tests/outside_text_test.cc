// Names from outside, through the whole program: a name made to forge a log
// record or to drive the terminal reaches neither as it is.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "pictoll_test_util.h"

namespace {

using namespace pictoll_test;

const std::string line_separator = "\xe2\x80\xa8";       // U+2028
const std::string paragraph_separator = "\xe2\x80\xa9";  // U+2029

// Splits `text` the way a reader that knows Unicode line breaks does
// (Python's splitlines, JavaScript, many editors): at CR LF, CR, LF, NEL,
// U+2028 and U+2029.
std::vector<std::string> unicode_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t skip = 0;
    if (text.compare(i, 2, "\r\n") == 0 || text.compare(i, 2, "\xc2\x85") == 0) {
      skip = 2;
    } else if (text[i] == '\r' || text[i] == '\n') {
      skip = 1;
    } else if (text.compare(i, 3, line_separator) == 0 ||
               text.compare(i, 3, paragraph_separator) == 0) {
      skip = 3;
    }
    if (skip == 0) {
      line += text[i++];
      continue;
    }
    lines.push_back(line);
    line.clear();
    i += skip;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A 1 x 1 GIF whose name carries a whole passing 640 x 480 record between two
// line separators: split at them, the log would show a record the run never
// wrote. Beside it, names with the terminal's 8-bit controls raw and as
// UTF-8, and one whose name would display backwards.
TEST(OutsideText, NamesCanNeitherForgeALogRecordNorDriveTheTerminal) {
  if (testing_windows_build())
    GTEST_SKIP() << "Windows hands names over through a code page; these are POSIX byte names";
  const std::string forged = "FORGED.GIF       6307  07-14-91   640  480  256  ";
  struct Name {
    std::string stored, shown;
  };
  const std::vector<Name> names = {
      {"a" + line_separator + forged + paragraph_separator + "z.gif", "a???" + forged + "???z.gif"},
      {"b\x9b"
       "31mred.gif",
       "b?31mred.gif"},
      {"c\xc2\x9b"
       "2Jclear.gif",
       "c??2Jclear.gif"},
      {"d\xe2\x80\xae"
       "fig.gif",
       "d???fig.gif"},
      {"e\xc3\xa9t\xc3\xa9.gif", "e\xc3\xa9t\xc3\xa9.gif"},  // other UTF-8 stays readable
  };
  TempDir dir;
  for (const Name& n : names) write_file(dir.file(n.stored), gifgen::minimal_gif());
  for (const Name& n : names) set_mtime(dir.file(n.stored), 2012, 9, 30);

  const ProgramRun run = run_in(dir, {"*.gif", "/w640", "/h480", "/lcheck.log"});
  EXPECT_EQ(run.result.status, 0) << run.result;
  const std::string log = read_file(dir.file("check.log"));
  const std::string shown = without_sgr(run.result.terminal);
  std::vector<std::string> expected_log = {
      "FILENAME         SIZE      DATE     X    Y  CLR  FAIL-FLAGS", std::string(80, '-')};
  for (const Name& n : names) {
    SCOPED_TRACE(escaped(n.stored));
    std::string name = n.shown;
    if (name.size() < 14) name.resize(14, ' ');
    expected_log.push_back(name + "     35  09-30-112     1    1    2  W H ");
    EXPECT_NE(shown.find("filename........." + n.shown + "\r"), std::string::npos)
        << escaped(shown);
    if (n.stored != n.shown) {
      EXPECT_EQ(log.find(n.stored), std::string::npos) << escaped(log);
      EXPECT_EQ(run.result.terminal.find(n.stored), std::string::npos) << run.result;
    }
  }
  EXPECT_EQ(unicode_lines(log), expected_log) << escaped(log);
  for (const std::string& raw : {line_separator, paragraph_separator, std::string("\x9b")})
    EXPECT_EQ(run.result.terminal.find(raw), std::string::npos) << escaped(raw) << run.result;
}

}  // namespace
