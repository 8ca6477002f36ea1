#include "report/results.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "harness/fixture.h"

namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Names as JSON strings: readable where they can be, escaped where a reader
// or a terminal would stumble, never a raw control character; a name that
// is not UTF-8 gets its bytes in hex beside it.
TEST(ResultsJson, NamesAreEscapedAndNeverHoldAControlCharacter) {
  struct Case {
    std::string name;
    const char* json;
    bool utf8;
  } cases[] = {
      {"sunset.gif", R"("sunset.gif")", true},
      {"a \"b\" \\c.gif", R"("a \"b\" \\c.gif")", true},
      {std::string("\x01\t\n\r\x1f\x7f", 6), R"("\u0001\u0009\u000a\u000d\u001f\u007f")", true},
      {std::string("nul\0.gif", 8), R"("nul\u0000.gif")", true},
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9e.gif",
       "\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9e.gif\"", true},
      // C1 controls (U+0085, U+009B) and the line and paragraph separators.
      {"\xc2\x85\xc2\x9b\xe2\x80\xa8\xe2\x80\xa9", R"("\u0085\u009b\u2028\u2029")", true},
      // Not UTF-8: each stray byte stands as U+FFFD.
      {"\xff.gif", R"("\ufffd.gif")", false},
      {"\x9b[2J", R"("\ufffd[2J")", false},
      {"\xc3", R"("\ufffd")", false},                                // cut short
      {"\xc0\xaf", R"("\ufffd\ufffd")", false},                      // overlong '/'
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", false},            // a surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", false},  // past U+10FFFF
      {"\xe2\x82", R"("\ufffd\ufffd")", false},
  };
  TempDir dir;
  const std::string path = dir.file("results.jsonl");
  ResultsFile results;
  ASSERT_TRUE(results.open(path, false));
  for (const Case& c : cases) ASSERT_TRUE(results.run_line("path", c.name, 254, "NOT FOUND"));
  std::istringstream lines(read_file(path));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::string want = std::string("{\"path\":") + c.json;
    if (!c.utf8) want += ",\"path_hex\":\"" + hex(c.name) + "\"";
    want += ",\"status\":254,\"failure\":\"NOT FOUND\"}";
    EXPECT_EQ(line, want);
  }
}

}  // namespace
