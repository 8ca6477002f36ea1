#include "platform/name_list.h"

#include <cstring>

namespace {

// One read of the list: large enough that a list of short paths costs a
// system call per several hundred names.
constexpr std::size_t read_size = 64 * 1024;

// The name that starts at `at`, and where the one after it starts; false
// when the held bytes end before its NUL.
bool name_at(const std::vector<char>& buf, std::size_t at, std::size_t end,
             std::string_view& name, std::size_t& after) {
  if (at >= end) return false;
  const void* nul = std::memchr(buf.data() + at, '\0', end - at);
  if (nul == nullptr) return false;
  const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - (buf.data() + at));
  name = std::string_view(buf.data() + at, length);
  after = at + length + 1;
  return true;
}

}  // namespace

NameList::~NameList() {
  if (handle_ != -1) name_list_system::close(handle_);
}

bool NameList::open(const char* path) {
  handle_ = name_list_system::open(path);
  return handle_ != -1;
}

bool NameList::fill(bool wait) {
  if (at_end_ || failed_ || handle_ == -1) return false;
  // What was taken is let go: only the names not yet taken stay.
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    ahead_ -= begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  if (buf_.size() < end_ + read_size / 2) buf_.resize(end_ + read_size);
  const std::int64_t got =
      name_list_system::read(handle_, buf_.data() + end_, buf_.size() - end_, wait);
  if (got > 0) {
    end_ += static_cast<std::size_t>(got);
    return true;
  }
  if (got == 0) at_end_ = true;
  if (got == -1) failed_ = true;
  return false;
}

NameList::Next NameList::next(std::string_view& name) {
  for (;;) {
    std::size_t after = 0;
    if (name_at(buf_, begin_, end_, name, after)) {
      begin_ = after;
      if (ahead_ < begin_) ahead_ = begin_;
      if (name.empty()) continue;
      return Next::name;
    }
    if (at_end_ && begin_ < end_) {
      // The last name, without its NUL.
      name = std::string_view(buf_.data() + begin_, end_ - begin_);
      begin_ = ahead_ = end_;
      return Next::name;
    }
    if (at_end_) return Next::end;
    if (failed_) return Next::failed;
    if (!fill(true) && !at_end_) failed_ = true;
  }
}

bool NameList::look_ahead(std::string_view& name) {
  for (;;) {
    std::size_t after = 0;
    if (name_at(buf_, ahead_, end_, name, after)) {
      ahead_ = after;
      if (name.empty()) continue;
      return true;
    }
    if (at_end_ && ahead_ < end_) {
      name = std::string_view(buf_.data() + ahead_, end_ - ahead_);
      ahead_ = end_;
      return true;
    }
    if (!fill(false)) return false;
  }
}
