// Directory search for a DOS wildcard pattern. POSIX: regular files only,
// hidden (dot) names never, matched without regard to case, sorted byte by
// byte. Windows: the system's own search with the filter for normal files,
// in the system's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Every match of a search, in order. A directory may hold a million
// matches: their names and sizes are packed in one block (each name with
// its terminating zero, then its size in 7-bit groups), indexed by one
// array of offsets, so a match costs its name's length and a few bytes.
// Filled by the search and left unchanged while the run reads it.
class MatchList {
 public:
  MatchList() = default;
  MatchList(MatchList&& other) noexcept;
  MatchList& operator=(MatchList&& other) noexcept;
  MatchList(const MatchList&) = delete;
  MatchList& operator=(const MatchList&) = delete;
  ~MatchList();

  // Memory that runs out goes to the new handler, as for a failed new.
  void add(std::string_view name, std::uint64_t size);
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view name(std::size_t i) const;
  const char* c_name(std::size_t i) const { return block_ + offsets_[i]; }
  std::uint64_t file_size(std::size_t i) const;

  void sort_by_name();  // byte by byte
  void move_to_front(std::size_t i);
  void clear();
  void shrink_to_fit();  // gives back what the growth left unused

 private:
  char* block_ = nullptr;
  std::size_t used_ = 0, capacity_ = 0;
  std::uint32_t* offsets_ = nullptr;
  std::size_t count_ = 0, offsets_capacity_ = 0;
};

// The current match and the continuation state of a search.
struct SearchRecord {
  std::string name;
  std::uint64_t size = 0;
  MatchList matches;  // every match, in order; read once
  std::size_t next = 0;
};

// The length of the pattern's directory part: up to and including the last
// '/' or '\' (both separate directories), or a drive letter and its colon
// where the system has them ("C:*.GIF"); 0 when there is none.
std::size_t pattern_directory_length(std::string_view pattern);

// `pattern` as typed: a directory part up to the last '/' or '\' (both
// separate directories) and a wildcard name part. Returns 0 and fills the
// record with the first match, or -1 when there is none or the search fails,
// or dir_search_unreadable. Without `sizes` a match's size may be 0: the
// matches are the same, found faster where nothing needs their sizes.
int dir_search_first(const std::string& pattern, SearchRecord& rec, bool sizes = true);

// POSIX: the directory is there but cannot be listed to its end (an I/O
// error, a shortage of descriptors or memory): its matches are unknown, and
// none of them may be taken for all.
constexpr int dir_search_unreadable = -2;

// Moves the record to the next match: 0, or -1 when there is none.
int dir_search_next(SearchRecord& rec);

// What a path names as it stands, found without opening it or reading its
// directory (a final symbolic link counts as its target; a dangling one
// names nothing). An entry that is no regular file must not be opened: a
// FIFO or device could block or act on the open.
enum class EntryKind { none, regular, other };
EntryKind dir_search_entry(const char* path);

// True when anything at all is at `path`, a dangling link included.
bool dir_search_any_entry(const char* path);
