#include "platform/dos_wildcard.h"

#include <cstddef>
#include <vector>

namespace {

char fold_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The matcher proper, for a pattern without the trailing-dot rule. It fills
// the table of "pattern[i..] matches name[j..]" from the end of the pattern
// back, one row at a time, so a pattern with many '*' costs
// pattern length x name length steps, never an exponential search.
//
// '?' matches one character, or none where the name is at its end or at a
// '.': so "a?.gif" finds "a.gif" and "*.???" finds "a.b", as the 8.3 names
// padded with blanks behaved. A '.' matches a '.', or the end of the name
// when only '*' and '?' follow it, so "*.*" finds "README".
bool match_plain(std::string_view pattern, std::string_view name) {
  const std::size_t n = name.size();
  std::vector<char> next(n + 1, 0);  // row i + 1
  std::vector<char> row(n + 1, 0);   // row i
  next[n] = 1;                       // empty pattern matches the empty rest
  bool tail_only_wild = true;        // pattern[i + 1..] holds only '*' and '?'

  for (std::size_t i = pattern.size(); i-- > 0;) {
    const char p = pattern[i];
    for (std::size_t j = n + 1; j-- > 0;) {
      const bool at_end = j == n;
      bool ok = false;
      switch (p) {
        case '*': ok = next[j] || (!at_end && row[j + 1]); break;
        case '?': ok = (!at_end && next[j + 1]) || ((at_end || name[j] == '.') && next[j]); break;
        case '.': ok = at_end ? tail_only_wild : (name[j] == '.' && next[j + 1]); break;
        default: ok = !at_end && fold_ascii(p) == fold_ascii(name[j]) && next[j + 1]; break;
      }
      row[j] = ok;
    }
    tail_only_wild = tail_only_wild && (p == '*' || p == '?');
    row.swap(next);
  }
  return next[0];
}

}  // namespace

bool dos_wildcard_match(std::string_view pattern, std::string_view name) {
  if (!pattern.empty() && pattern.back() == '.') {
    // "NAME." asks for names without an extension.
    if (name.find('.') != std::string_view::npos) return false;
    pattern.remove_suffix(1);
  }
  return match_plain(pattern, name);
}

std::string upper_ascii(std::string_view text) {
  std::string u(text);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}
