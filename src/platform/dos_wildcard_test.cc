#include "platform/dos_wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct WildcardCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(DosWildcard, MatchesLikeDos) {
  const WildcardCase cases[] = {
      // Letters without regard to case; other bytes exactly.
      {"*.gif", "SUNSET.GIF", true},
      {"*.gif", "sunset.gif", true},
      {"SunSet.Gif", "sUNsET.gIF", true},
      {"\xc3\xa9t\xc3\xa9.gif", "\xc3\xa9t\xc3\xa9.gif", true},
      {"\xc3\xa9.gif", "\xc3\x89.gif", false},  // no folding past ASCII
      {"[.gif", "{.gif", false},                // 0x5B/0x7B are not letters
      // '*' runs over dots, or matches nothing.
      {"*.gif", "a.b.gif", true},
      {"*.gif", ".gif", true},
      {"*.gif", "gif", false},
      {"*.gif", "x.gif2", false},
      {"a*", "a", true},
      {"*b*", "abc", true},
      {"*b*", "ac", false},
      // '?' matches one character, or none at the end or before a dot.
      {"a?.gif", "a1.gif", true},
      {"a?.gif", "a.gif", true},
      {"a?.gif", "ab1.gif", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"??", "a", true},
      {"a?c", "ac", false},
      {"a?c", "a.c", true},
      {"??.gif", "abc.gif", false},
      // A dot matches a dot, or the end when only '*' and '?' follow.
      {"*.*", "a.txt", true},
      {"*.*", "README", true},
      {"*.???", "README", true},
      {"*.???", "a.b", true},
      {"a.???", "a.gif", true},
      {"a.???", "a", true},
      {"a.???", "a.gifs", false},
      {"*.g*", "README", false},
      {"a.b", "ab", false},
      // A trailing dot asks for names without an extension.
      {"*.", "README", true},
      {"*.", "a.txt", false},
      {"READ?E.", "readme", true},
      {"*", "a.txt", true},
      {"*", "README", true},
      // An empty pattern finds nothing.
      {"", "a", false},
  };
  for (const WildcardCase& c : cases) {
    EXPECT_EQ(dos_wildcard_match(c.pattern, c.name), c.matches)
        << '"' << c.pattern << "\" against \"" << c.name << '"';
  }
}

TEST(DosWildcard, ManyStarsOnALongNameStayFast) {
  // Backtracking over each '*' would take ages here; the answer must come
  // at once.
  const std::string name(4000, 'a');
  EXPECT_FALSE(dos_wildcard_match("*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(dos_wildcard_match("*a*a*a*a*a*a*a*a*a*a*a*a*", name));
}

}  // namespace
