// A list of names to check, each ended by a NUL byte as `find -print0`
// writes them (a last name without its NUL counts too), read from a file, a
// FIFO or standard input as the run goes. Only the part of the list between
// the name being checked and the few looked at ahead of it is held, so a
// list of any length costs the memory of a short one. Empty names are
// passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class NameList {
 public:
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
  // until the next call of next or look_ahead.
  Next next(std::string_view& name);

  // The name after the last one taken or looked at, when the list holds it
  // already or it can be read without waiting: for the read-ahead. Does not
  // change what next gives. The view stays valid as next's does.
  bool look_ahead(std::string_view& name);

 private:
  // Reads more of the list behind what is held; false when nothing came
  // (the end, a failure, or, without `wait`, nothing ready yet).
  bool fill(bool wait);

  std::intptr_t handle_ = -1;
  std::vector<char> buf_;
  std::size_t begin_ = 0;  // the next name to take
  std::size_t ahead_ = 0;  // the next name to look at ahead
  std::size_t end_ = 0;    // the end of what was read
  bool at_end_ = false, failed_ = false;
};

// The system's part (name_list_posix.cc, name_list_win32.cc).
namespace name_list_system {
// -1 when `path` ("-": standard input) cannot be opened for reading.
std::intptr_t open(const char* path);
void close(std::intptr_t handle);
// Bytes read into `buf`, 0 at the end, -1 on a failure, would_wait when
// nothing is ready and `wait` is false.
constexpr std::int64_t would_wait = -2;
std::int64_t read(std::intptr_t handle, char* buf, std::size_t n, bool wait);
}  // namespace name_list_system
