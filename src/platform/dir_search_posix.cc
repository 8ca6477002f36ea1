#define _FILE_OFFSET_BITS 64  // 64-bit sizes on 32-bit systems too

#include "platform/dir_search.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "platform/dos_wildcard.h"

namespace {

struct SplitPattern {
  std::string directory;  // to open, '/' between names; "." when none
  std::string name;       // the wildcard
};

SplitPattern split_pattern(const std::string& pattern) {
  const std::size_t last = pattern.find_last_of("/\\");
  if (last == std::string::npos) return {std::string("."), pattern};
  // The separator stays with the directory so that "/x.gif" opens "/".
  SplitPattern split{pattern.substr(0, last + 1), pattern.substr(last + 1)};
  std::replace(split.directory.begin(), split.directory.end(), '\\', '/');
  return split;
}

// Every regular file in `dir` (a symbolic link counts as its target) whose
// name is not hidden and matches `wildcard`. False when the directory cannot
// be read to its end.
bool collect_matches(DIR* dir, const std::string& wildcard,
                     std::vector<DirMatch>& matches) {
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) return errno == 0;
    const std::string_view name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (!dos_wildcard_match(wildcard, name)) continue;
    // stat only: nothing is opened, so a FIFO or device cannot block here,
    // and dangling or looping links just fail.
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    matches.push_back({std::string(name), static_cast<std::uint64_t>(st.st_size)});
  }
}

void show_match(SearchRecord& rec) {
  const DirMatch& m = rec.matches[rec.next++];
  rec.name = m.name;
  rec.size = m.size;
}

}  // namespace

int dir_search_first(const std::string& pattern, SearchRecord& rec) {
  rec = SearchRecord{};
  const SplitPattern split = split_pattern(pattern);
  if (split.name.empty()) return -1;

  DIR* dir = opendir(split.directory.c_str());
  if (dir == nullptr) return -1;
  const bool complete = collect_matches(dir, split.name, rec.matches);
  closedir(dir);
  if (!complete) rec.matches.clear();
  if (rec.matches.empty()) return -1;

  std::sort(rec.matches.begin(), rec.matches.end(),
            [](const DirMatch& a, const DirMatch& b) { return a.name < b.name; });
  show_match(rec);
  return 0;
}

int dir_search_next(SearchRecord& rec) {
  if (rec.next >= rec.matches.size()) return -1;
  show_match(rec);
  return 0;
}
