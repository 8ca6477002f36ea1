#include "platform/dir_search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/arguments.h"

namespace {

// Memory that cannot be had goes to the program's new handler, as a failed
// new would: it ends the run with a message rather than an abort.
[[noreturn]] void memory_ran_out() {
  if (std::new_handler handler = std::get_new_handler()) handler();
  throw std::bad_alloc();
}

// realloc, so that a large block grows in place where the system can map it
// anew (glibc moves large blocks by remapping, never by copying): a growing
// block never holds twice its size in memory.
template <typename T>
T* grow(T* p, std::size_t& capacity, std::size_t needed) {
  if (needed <= capacity) return p;
  std::size_t want = capacity < 256 ? 256 : capacity + capacity / 2;
  if (want < needed) want = needed;
  if (want > std::numeric_limits<std::size_t>::max() / sizeof(T)) memory_ran_out();
  void* q = std::realloc(p, want * sizeof(T));
  if (q == nullptr) memory_ran_out();
  capacity = want;
  return static_cast<T*>(q);
}

template <typename T>
T* shrink(T* p, std::size_t& capacity, std::size_t used) {
  if (used == capacity || used == 0) return p;
  void* q = std::realloc(p, used * sizeof(T));
  if (q == nullptr) return p;
  capacity = used;
  return static_cast<T*>(q);
}

}  // namespace

MatchList::MatchList(MatchList&& other) noexcept { *this = std::move(other); }

MatchList& MatchList::operator=(MatchList&& other) noexcept {
  if (this != &other) {
    std::free(block_);
    std::free(offsets_);
    block_ = std::exchange(other.block_, nullptr);
    used_ = std::exchange(other.used_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    offsets_ = std::exchange(other.offsets_, nullptr);
    count_ = std::exchange(other.count_, 0);
    offsets_capacity_ = std::exchange(other.offsets_capacity_, 0);
  }
  return *this;
}

MatchList::~MatchList() {
  std::free(block_);
  std::free(offsets_);
}

void MatchList::add(std::string_view name, std::uint64_t size) {
  // Offsets are 32-bit: a block over 4 GiB counts as memory run out.
  const std::size_t record = name.size() + 1 + 10;
  if (used_ + record > std::numeric_limits<std::uint32_t>::max()) memory_ran_out();
  block_ = grow(block_, capacity_, used_ + record);
  offsets_ = grow(offsets_, offsets_capacity_, count_ + 1);
  offsets_[count_++] = static_cast<std::uint32_t>(used_);
  std::memcpy(block_ + used_, name.data(), name.size());
  used_ += name.size();
  block_[used_++] = '\0';
  do {
    const unsigned char low = size & 0x7F;
    size >>= 7;
    block_[used_++] = static_cast<char>(size ? low | 0x80 : low);
  } while (size);
}

std::string_view MatchList::name(std::size_t i) const { return c_name(i); }

std::uint64_t MatchList::file_size(std::size_t i) const {
  const char* p = c_name(i);
  p += std::strlen(p) + 1;
  std::uint64_t size = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char c = static_cast<unsigned char>(*p++);
    size |= std::uint64_t{c & 0x7Fu} << shift;
    if (!(c & 0x80)) return size;
  }
}

void MatchList::sort_by_name() {
  // Names hold no zero byte, so strcmp orders them as std::string does.
  const char* block = block_;
  std::sort(offsets_, offsets_ + count_, [block](std::uint32_t a, std::uint32_t b) {
    return std::strcmp(block + a, block + b) < 0;
  });
}

void MatchList::move_to_front(std::size_t i) {
  std::rotate(offsets_, offsets_ + i, offsets_ + i + 1);
}

void MatchList::clear() { *this = MatchList{}; }

void MatchList::shrink_to_fit() {
  block_ = shrink(block_, capacity_, used_);
  offsets_ = shrink(offsets_, offsets_capacity_, count_);
}

// The same on every system: the matches were all taken by the first search.
int dir_search_next(SearchRecord& rec) {
  if (rec.next >= rec.matches.size()) return -1;
  rec.name = rec.matches.name(rec.next);
  rec.size = rec.matches.file_size(rec.next);
  ++rec.next;
  return 0;
}

std::size_t pattern_directory_length(std::string_view pattern) {
  const std::size_t last = pattern.find_last_of("/\\");
  if (last != std::string_view::npos) return last + 1;
  // "C:*.GIF" searches drive C: the found names open behind "C:" too.
  const bool letter = pattern.size() >= 2 && ((pattern[0] >= 'A' && pattern[0] <= 'Z') ||
                                              (pattern[0] >= 'a' && pattern[0] <= 'z'));
  if (platform_has_drive_letters() && letter && pattern[1] == ':') return 2;
  return 0;
}
