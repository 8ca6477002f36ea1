#include "platform/dir_search.h"

#include <windows.h>

namespace {

// The filter for normal files: read-only and archive files match; hidden
// and system files, directories (and volume labels, which a directory
// search never returns) do not.
constexpr DWORD excluded_attributes =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool is_normal_file(const WIN32_FIND_DATAA& entry) {
  return (entry.dwFileAttributes & excluded_attributes) == 0;
}

std::uint64_t size_of(const WIN32_FIND_DATAA& entry) {
  return (static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
}

}  // namespace

// The system's own wildcard search, so names match as they do everywhere
// else on Windows (short names included), in the order the system returns
// them. Every match is taken at the first search, so no search handle stays
// open while files are inspected and cut.
int dir_search_first(const std::string& pattern, SearchRecord& rec) {
  rec = SearchRecord{};
  if (pattern.empty()) return -1;
  WIN32_FIND_DATAA entry{};
  HANDLE search = FindFirstFileA(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return -1;
  do {
    if (is_normal_file(entry)) rec.matches.add(entry.cFileName, size_of(entry));
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  if (rec.matches.empty()) return -1;
  rec.matches.shrink_to_fit();
  return dir_search_next(rec);
}

EntryKind dir_search_entry(const char* path) {
  if (path == nullptr || *path == '\0') return EntryKind::none;
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::none;
  return attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE) ? EntryKind::other
                                                                         : EntryKind::regular;
}

bool dir_search_any_entry(const char* path) {
  return path != nullptr && *path != '\0' && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}
