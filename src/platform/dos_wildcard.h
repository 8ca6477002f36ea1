#pragma once

#include <string>
#include <string_view>

// Matches a file name against a DOS wildcard name, letters compared without
// regard to case. '*' matches any run of characters, dots included, or none;
// '?' matches one character, or none at the end of the pattern or just before
// a dot (so a run of '?' there matches up to that many: "x.???" finds
// "x.b"); "*.*" matches every name; a pattern ending in '.' matches only
// names without an extension.
bool dos_wildcard_match(std::string_view pattern, std::string_view name);

// `text` with the letters a..z upper-cased, as DOS shows a name or pattern.
std::string upper_ascii(std::string_view text);
