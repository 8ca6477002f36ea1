// Directory search for a DOS wildcard pattern. POSIX: regular files only,
// hidden (dot) names never, matched without regard to case, sorted byte by
// byte. Windows: the system's own search with the filter for normal files,
// in the system's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DirMatch {
  std::string name;    // as stored in the directory, case kept
  std::uint64_t size;  // the entry's size
};

// The current match and the continuation state of a search.
struct SearchRecord {
  std::string name;
  std::uint64_t size = 0;
  std::vector<DirMatch> matches;  // every match, in order; read once
  std::size_t next = 0;
};

// `pattern` as typed: a directory part up to the last '/' or '\' (both
// separate directories) and a wildcard name part. Returns 0 and fills the
// record with the first match, or -1 when there is none or the search fails.
int dir_search_first(const std::string& pattern, SearchRecord& rec);

// Moves the record to the next match: 0, or -1 when there is none.
int dir_search_next(SearchRecord& rec);
