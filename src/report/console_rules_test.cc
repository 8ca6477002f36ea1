#include "report/console_rules.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Text from outside as the console and the log show it.
TEST(OutsideText, ShowsEveryByteThatCouldSteerATerminalOrSplitALineAsQuestionMarks) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"plain ASCII stays", "SUNSET.GIF a-b_c~", "SUNSET.GIF a-b_c~"},
      {"C0 controls and DEL", std::string("a\x01\t\n\r\x1b[2J\x1f\x7f", 11) + "b", "a?????[2J??b"},
      {"a NUL byte", std::string("a\0b", 3), "a?b"},
      // Well-formed text other than the listed characters is readable.
      {"Latin", "caf\xc3\xa9.gif", "caf\xc3\xa9.gif"},
      {"no-break space U+00A0",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"CJK", "\xe5\x9b\xbe.gif", "\xe5\x9b\xbe.gif"},
      {"emoji U+1F600", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"last code point U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"U+D7FF, below the surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"zero width joiner U+200D", "\xe2\x80\x8d", "\xe2\x80\x8d"},
      {"U+2027 and U+202F beside the separators", "\xe2\x80\xa7\xe2\x80\xaf",
       "\xe2\x80\xa7\xe2\x80\xaf"},
      {"U+2065 and U+206A beside the isolates", "\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x81\xa5\xe2\x81\xaa"},
      // 8-bit controls, raw and as UTF-8.
      {"raw CSI and OSC",
       "a\x9b"
       "2J\x9d"
       "b",
       "a?2J?b"},
      {"C1 U+0080, U+009B, U+009D, U+009F", "\xc2\x80\xc2\x9b\xc2\x9d\xc2\x9f", "????????"},
      // Line splitters and bidirectional controls.
      {"line separator U+2028",
       "a\xe2\x80\xa8"
       "b",
       "a???b"},
      {"paragraph separator U+2029", "\xe2\x80\xa9", "???"},
      {"LRM and RLM", "\xe2\x80\x8e\xe2\x80\x8f", "??????"},
      {"embeddings and overrides U+202A..U+202E",
       "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", std::string(15, '?')},
      {"isolates U+2066..U+2069", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
       std::string(12, '?')},
      {"a name that reads backwards",
       "x\xe2\x80\xae"
       "fig.exe",
       "x???fig.exe"},
      // Bytes of no well-formed sequence: one '?' each.
      {"lone continuation bytes", "\x80\xbf", "??"},
      {"overlong '/'", "\xc0\xaf", "??"},
      {"overlong in three bytes", "\xe0\x80\xaf", "???"},
      {"overlong in four bytes", "\xf0\x8f\xbf\xbf", "????"},
      {"surrogate U+D800", "\xed\xa0\x80", "???"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
      {"bytes never in UTF-8", "\xf5\xfe\xff", "???"},
      {"a sequence cut short by ASCII",
       "\xe2\x80"
       "A",
       "??A"},
      {"a sequence cut short at the end", "a\xe2\x80", "a??"},
      {"a lead byte before a valid sequence", "\xe2\xc3\xa9", "?\xc3\xa9"},
      {"Latin-1 text", "caf\xe9.gif", "caf?.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outside(c.in), c.out);
    std::string appended = "x";
    append_outside(appended, c.in);
    EXPECT_EQ(appended, "x" + c.out);
  }
}

}  // namespace
