// Where the files of a run come from: the matches of a pattern, the names
// of a list read as the run goes, or the one entry argument 1 names. Each
// kind names its files as a single-file run of them would, and feeds the
// read-ahead as its names come, so that the run has one loop over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gif/file_report.h"
#include "platform/dir_search.h"
#include "platform/name_list.h"
#include "run/parse_options.h"

class NameSource {
 public:
  // `request` is a list, a named entry or a pattern; it must outlive the
  // source. Without `read_ahead` the platform's read-ahead is not asked
  // (workers that inspect files ahead of their turn are the read-ahead).
  explicit NameSource(const RunRequest& request, bool read_ahead = true)
      : request_(request),
        read_ahead_(read_ahead) {}
  NameSource(const NameSource&) = delete;
  NameSource& operator=(const NameSource&) = delete;
  // The read-ahead stops, holding nothing.
  ~NameSource();

  enum class Opened { ready, no_match, unreadable_directory, unreadable_list };
  // Finds the pattern's matches or opens the list; nothing is checked yet.
  Opened open();

  enum class Next { file, missing, end, unreadable_list };
  // The next file, its names in `r` (path, open_path, name, regular_file),
  // now at its turn. `missing`: a list's name that names nothing, in
  // r.open_path as it stands.
  Next next(FileReport& r);

  // Whether next would answer without waiting for a list's writer.
  bool next_ready();

  // Without the read-ahead, a pattern's names may be made on any thread:
  // next_place gives the next match's place, as next would give the match,
  // and name_match makes its names (the matches do not change while the run
  // reads them).
  bool names_anywhere() const { return request_.kind == RunRequest::Kind::pattern && !read_ahead_; }
  Next next_place(std::size_t& place);
  void name_match(FileReport& r, std::size_t place) const;

  // The file given last was checked: it was `size` bytes (0 when missing).
  void checked(std::uint64_t size) { checked_size_ = size; }

  // The pattern as shown, and its directory part as shown.
  const std::string& shown_pattern() const { return shown_pattern_; }
  std::string shown_directory() const { return shown_pattern_.substr(0, directory_length_); }

 private:
  Next next_match(FileReport& r);
  Next next_listed(FileReport& r);

  const RunRequest& request_;
  const bool read_ahead_;
  std::size_t index_ = 0;  // files given so far
  std::uint64_t checked_size_ = 0;
  // A pattern's search.
  std::string shown_pattern_;
  std::size_t directory_length_ = 0;
  std::string open_prefix_;   // the directory part as opened
  std::string shown_prefix_;  // the directory part as shown
  SearchRecord search_;
  // A list.
  NameList list_;
  std::size_t handed_ = 0;  // names handed to the read-ahead
};
