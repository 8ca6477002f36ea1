#include "platform/name_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// One read of the list: large enough that a list of short paths costs a
// system call per several hundred names.
constexpr std::size_t read_size = 64 * 1024;

// The longest a name is held: one byte over the longest, to tell it is.
constexpr std::size_t held_name = NameList::longest_name + 1;

}  // namespace

// False when the held bytes end before its NUL.
bool NameList::name_at(std::size_t at, std::string_view& name, std::size_t& after,
                       bool& too_long) const {
  if (at >= end_) return false;
  const void* nul = std::memchr(buf_.data() + at, '\0', end_ - at);
  if (nul == nullptr) return false;
  const std::size_t length =
      static_cast<std::size_t>(static_cast<const char*>(nul) - (buf_.data() + at));
  too_long = length > longest_name;
  name = std::string_view(buf_.data() + at, too_long ? longest_name : length);
  after = at + length + 1;
  return true;
}

void NameList::bound_last_name(std::size_t from) {
  char* const data = buf_.data();
  if (dropping_) {
    const void* nul = std::memchr(data + from, '\0', end_ - from);
    if (nul == nullptr) {
      end_ = from;
      return;
    }
    // The long name ends here: what follows its NUL is kept.
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nul) - data);
    std::memmove(data + from, data + at, end_ - at);
    end_ -= at - from;
    dropping_ = false;
  }
  for (std::size_t i = end_; i > from; --i) {
    if (data[i - 1] == '\0') {
      last_ = i;
      break;
    }
  }
  if (end_ - last_ > held_name) {
    end_ = last_ + held_name;
    dropping_ = true;
  }
}

NameList::~NameList() { file_close(file_); }

bool NameList::open(const char* path) {
  file_ = file_open_list(path);
  return file_ != no_file;
}

bool NameList::fill(bool wait) {
  if (at_end_ || failed_ || file_ == no_file) return false;
  // What was taken is let go: only the names not yet taken stay.
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    ahead_ -= begin_;
    last_ -= std::min(last_, begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buf_.size() < end_ + read_size / 2) buf_.resize(end_ + read_size);
  const std::int64_t got = file_read_waiting(file_, buf_.data() + end_, buf_.size() - end_, wait);
  if (got > 0) {
    const std::size_t from = end_;
    end_ += static_cast<std::size_t>(got);
    bound_last_name(from);
    return true;
  }
  if (got == 0) at_end_ = true;
  if (got == -1) failed_ = true;
  return false;
}

NameList::Next NameList::next(std::string_view& name) {
  for (;;) {
    std::size_t after = 0;
    if (name_at(begin_, name, after, too_long_)) {
      begin_ = after;
      if (ahead_ < begin_) ahead_ = begin_;
      if (name.empty()) continue;
      return Next::name;
    }
    if (at_end_ && begin_ < end_) {
      // The last name, without its NUL.
      too_long_ = end_ - begin_ > longest_name;
      name = std::string_view(buf_.data() + begin_, std::min(end_ - begin_, longest_name));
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
    bool too_long = false;
    if (name_at(ahead_, name, after, too_long)) {
      ahead_ = after;
      if (name.empty()) continue;
      return true;
    }
    if (at_end_ && ahead_ < end_) {
      name = std::string_view(buf_.data() + ahead_, std::min(end_ - ahead_, longest_name));
      ahead_ = end_;
      return true;
    }
    if (!fill(false)) return false;
  }
}

bool NameList::next_ready() {
  for (;;) {
    std::string_view name;
    std::size_t at = begin_, after = 0;
    bool too_long = false;
    while (name_at(at, name, after, too_long)) {
      if (!name.empty()) return true;
      at = after;
    }
    if (at_end_ || failed_ || file_ == no_file) return true;
    if (!fill(false)) return at_end_ || failed_;
  }
}
