#include "platform/dir_search.h"

#include <windows.h>

#include "platform/wide_path_win32.h"

namespace {

// The filter for normal files: read-only and archive files match; hidden
// and system files, directories (and volume labels, which a directory
// search never returns) do not.
constexpr DWORD excluded_attributes =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool is_normal_file(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & excluded_attributes) == 0;
}

std::uint64_t size_of(const WIN32_FIND_DATAW& entry) {
  return (static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
}

// What a search that found nothing says: there is nothing of that name
// (or it may not be looked at), and nothing else. A directory part that
// names a file, or a name no file can have, is not there either, as on
// POSIX; any other error (a link that loops, a share that fails) leaves
// the matches unknown.
bool is_no_match(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_ACCESS_DENIED || error == ERROR_NO_MORE_FILES || error == ERROR_DIRECTORY ||
         error == ERROR_INVALID_NAME;
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string::npos; }

// A name without wildcards matches only itself, by its long or short name
// in any case: the search's own rules would also let "x.gif." find x.gif.
bool is_that_name(const WIN32_FIND_DATAW& entry, const std::wstring& name) {
  const auto same = [&name](const wchar_t* found) {
    return CompareStringOrdinal(found, -1, name.c_str(), static_cast<int>(name.size()), TRUE) ==
           CSTR_EQUAL;
  };
  return same(entry.cFileName) ||
         (entry.cAlternateFileName[0] != L'\0' && same(entry.cAlternateFileName));
}

}  // namespace

// The system's own wildcard search, so names match as they do everywhere
// else on Windows (short names included), in the order the system returns
// them. Every match is taken at the first search, so no search handle stays
// open while files are inspected and cut.
int dir_search_first(const std::string& pattern, SearchRecord& rec, bool /*sizes*/) {
  rec = SearchRecord{};
  if (pattern.empty()) return -1;
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW(wide_full_path(pattern).c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (!is_no_match(error)) return dir_search_unreadable;
    // A device name no file has is that file, which cannot be opened: the
    // run says so rather than "not found".
    if (has_wildcard(pattern) || !is_device_name(pattern)) return -1;
    rec.matches.add(std::string_view(pattern).substr(pattern_directory_length(pattern)), 0);
    return dir_search_next(rec);
  }
  const std::string_view name_part =
      std::string_view(pattern).substr(pattern_directory_length(pattern));
  const bool literal = !has_wildcard(name_part);
  const std::wstring literal_name = literal ? wide_of(name_part) : std::wstring();
  // A directory that cannot be read to its end: its matches are unknown.
  bool complete = true;
  for (;;) {
    if (is_normal_file(entry) && (!literal || is_that_name(entry, literal_name)))
      rec.matches.add(utf8_of(entry.cFileName), size_of(entry));
    if (!FindNextFileW(search, &entry)) {
      complete = GetLastError() == ERROR_NO_MORE_FILES;
      break;
    }
  }
  FindClose(search);
  if (!complete) {
    rec.matches.clear();
    return dir_search_unreadable;
  }
  if (rec.matches.empty()) return -1;
  rec.matches.shrink_to_fit();
  return dir_search_next(rec);
}

EntryKind dir_search_entry(const char* path) {
  if (path == nullptr || *path == '\0') return EntryKind::none;
  const DWORD attributes = GetFileAttributesW(wide_full_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return is_device_name(path) ? EntryKind::other : EntryKind::none;
  return attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE) ? EntryKind::other
                                                                         : EntryKind::regular;
}

bool dir_search_any_entry(const char* path) {
  return path != nullptr && *path != '\0' &&
         GetFileAttributesW(wide_full_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
