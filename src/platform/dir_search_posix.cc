#define _FILE_OFFSET_BITS 64  // 64-bit sizes on 32-bit systems too

#include "platform/dir_search.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_wildcard.h"

namespace {

struct SplitPattern {
  std::string directory;  // to open, '/' between names; "." when none
  std::string name;       // the wildcard
};

SplitPattern split_pattern(const std::string& pattern) {
  const std::size_t dir_length = pattern_directory_length(pattern);
  if (dir_length == 0) return {std::string("."), pattern};
  // The separator stays with the directory so that "/x.gif" opens "/".
  SplitPattern split{pattern.substr(0, dir_length), pattern.substr(dir_length)};
  std::replace(split.directory.begin(), split.directory.end(), '\\', '/');
  return split;
}

// Every regular file in `dir` (a symbolic link counts as its target) whose
// name is not hidden and matches `wildcard`. False when the directory cannot
// be read to its end, or an entry cannot be told for what it is. Without
// `sizes`, an entry the directory itself says is a regular file is taken
// as it is, unsized: a stat of each costs more than the rest of the search.
bool collect_matches(DIR* dir, const std::string& wildcard, bool sizes, MatchList& matches) {
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) return errno == 0;
    const std::string_view name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (!dos_wildcard_match(wildcard, name)) continue;
#ifdef DT_REG
    if (!sizes && entry->d_type == DT_REG) {
      matches.add(name, 0);
      continue;
    }
#endif
    // stat only: nothing is opened, so a FIFO or device cannot block here,
    // and dangling or looping links just fail.
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) {
      if (errno == EIO || errno == ENOMEM) return false;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    matches.add(name, static_cast<std::uint64_t>(st.st_size));
  }
}

// A name part without '*' and '?' matches only the names that differ from it
// in the case of ASCII letters (a dot matches only a dot unless it ends the
// pattern, which is left to the directory scan). Those few names are looked
// up one by one, which in a large directory costs far less than reading it:
// one lookup per case variant, upper case first, so the matches come out in
// byte order. Fills `matches` and returns true when that gave the answer;
// false when the directory has to be read (more variants than are worth
// trying, or a file system that finds one file under several names, as a
// case-insensitive one does).
constexpr int max_lookup_letters = 8;

bool look_up_case_variants(const SplitPattern& split, MatchList& matches) {
  const std::string& name = split.name;
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '*' || c == '?' || c >= 0x80) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters.push_back(i);
  }
  if (letters.empty() || letters.size() > max_lookup_letters) return false;

  // Looked up by path, so a directory that may be entered but not listed
  // still gives the file the user named.
  std::string path = split.directory;
  if (path.back() != '/') path += '/';
  const std::size_t name_at = path.size();
  std::vector<std::pair<dev_t, ino_t>> seen;
  std::string variant = name;
  const unsigned count = 1u << letters.size();
  bool answered = true;
  for (unsigned bits = 0; bits < count && answered; ++bits) {
    for (std::size_t k = 0; k < letters.size(); ++k) {
      const bool lower = (bits >> (letters.size() - 1 - k)) & 1;
      char& c = variant[letters[k]];
      c = static_cast<char>(lower ? (c | 0x20) : (c & ~0x20));
    }
    path.replace(name_at, std::string::npos, variant);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    for (const auto& id : seen)
      if (id.first == st.st_dev && id.second == st.st_ino) answered = false;
    seen.emplace_back(st.st_dev, st.st_ino);
    matches.add(variant, static_cast<std::uint64_t>(st.st_size));
  }
  if (!answered) matches.clear();
  return answered;
}

bool is_plain_name(const std::string& name) {
  return name.find_first_of("*?") == std::string::npos;
}

void look_up_exact(const SplitPattern& split, MatchList& matches) {
  std::string path = split.directory;
  if (path.back() != '/') path += '/';
  path += split.name;
  struct stat st {};
  if (split.name.front() != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    matches.add(split.name, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace

int dir_search_first(const std::string& pattern, SearchRecord& rec, bool sizes) {
  rec = SearchRecord{};
  const SplitPattern split = split_pattern(pattern);
  if (split.name.empty()) return -1;

  if (!look_up_case_variants(split, rec.matches)) {
    DIR* dir = opendir(split.directory.c_str());
    if (dir != nullptr) {
      const bool complete = collect_matches(dir, split.name, sizes, rec.matches);
      closedir(dir);
      if (!complete) {
        rec.matches.clear();
        return dir_search_unreadable;
      }
      rec.matches.sort_by_name();
    } else if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) {
      return dir_search_unreadable;
    } else if (is_plain_name(split.name)) {
      // A directory that may be entered but not listed: the name as typed.
      look_up_exact(split, rec.matches);
    }
  }
  if (rec.matches.empty()) return -1;
  // A plain name exactly as typed comes first: a single-file run inspects
  // (and may cut) the first match, which must be the file the user named.
  if (is_plain_name(split.name)) {
    for (std::size_t i = 0; i < rec.matches.size(); ++i) {
      if (rec.matches.name(i) == split.name) {
        rec.matches.move_to_front(i);
        break;
      }
    }
  }
  rec.matches.shrink_to_fit();
  return dir_search_next(rec);
}

EntryKind dir_search_entry(const char* path) {
  struct stat st {};
  if (path == nullptr || *path == '\0' || stat(path, &st) != 0) return EntryKind::none;
  return S_ISREG(st.st_mode) ? EntryKind::regular : EntryKind::other;
}

bool dir_search_any_entry(const char* path) {
  struct stat st {};
  return path != nullptr && *path != '\0' && lstat(path, &st) == 0;
}
