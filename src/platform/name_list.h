// A list of names to check, each ended by a NUL byte as `find -print0`
// writes them (a last name without its NUL counts too), read from a file, a
// FIFO or standard input as the run goes. Only the part of the list between
// the name being checked and the few looked at ahead of it is held, so a
// list of any length costs the memory of a short one. Empty names are
// passed over. A name longer than any path the system opens is held only
// as far as `longest_name`: the rest is read past, so a list without NULs
// (`find -print`, the wrong file) costs no more than a list of short names.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/file.h"

class NameList {
 public:
  // The longest path the system opens, in bytes.
  static constexpr std::size_t longest_name = 4096;

  NameList() = default;
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;
  ~NameList();

  // `path` "-" is standard input. False when the list cannot be opened.
  bool open(const char* path);

  enum class Next { name, end, failed };
  // The next name, in the list's order. Waits for the writer of a pipe
  // while none is there; a press of the interrupt key meanwhile is acted
  // on. `failed`: the list could not be read on (the names before it were
  // given, a name the failure cut short is not). The view stays valid
  // until the next call of next or look_ahead. A name longer than
  // longest_name is given as its first longest_name bytes, and too_long()
  // tells so until the next call.
  Next next(std::string_view& name);
  bool too_long() const { return too_long_; }

  // The name after the last one taken or looked at, when the list holds it
  // already or it can be read without waiting: for the read-ahead. Does not
  // change what next gives. The view stays valid as next's does.
  bool look_ahead(std::string_view& name);

  // Whether next would give its answer without waiting for a writer: the
  // name is held or can be read now, or the list's end or failure is
  // known. Does not change what next gives.
  bool next_ready();

 private:
  // Reads more of the list behind what is held; false when nothing came
  // (the end, a failure, or, without `wait`, nothing ready yet).
  bool fill(bool wait);
  // Keeps what was just read at `from` within the bounds of a name.
  void bound_last_name(std::size_t from);
  // The name that starts at `at`, and where the one after it starts.
  bool name_at(std::size_t at, std::string_view& name, std::size_t& after, bool& too_long) const;

  FileHandle file_ = no_file;
  std::vector<char> buf_;
  std::size_t begin_ = 0;  // the next name to take
  std::size_t ahead_ = 0;  // the next name to look at ahead
  std::size_t end_ = 0;    // the end of what was read
  std::size_t last_ = 0;   // where the last name, not yet ended, starts
  // The last name is held as far as one byte over longest_name: the rest
  // up to its NUL is dropped as it comes.
  bool dropping_ = false;
  bool at_end_ = false, failed_ = false, too_long_ = false;
};
