#include "gif/lzw_check.h"

#include <bit>
#include <cstring>

namespace {

constexpr std::int64_t most_pixels = std::int64_t{1} << 62;

// Eight bytes as a little-endian number, whatever the machine's order.
inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  }
  return v;
}

}  // namespace

void LzwCheck::start(int min_code_size, std::uint64_t pixel_count, unsigned colors) {
  // Slots written by the last image are at most its next free one (the
  // slot of a full table's entries included) and the literals.
  std::memset(length_, 0, (run_.next + 1) * sizeof length_[0]);
  result_ = {};
  total_ = pixel_count > std::uint64_t(most_pixels) ? most_pixels : std::int64_t(pixel_count);
  run_ = Run{};
  run_.remaining = total_;
  if (min_code_size < 2 || min_code_size > 8) {
    phase_ = Phase::invalid;
    clear_ = 4;
    return;
  }
  clear_ = 1u << min_code_size;
  // A literal past the colour table has no length yet: the fast path
  // leaves it to code(), which tells it and gives it its length.
  for (unsigned i = 0; i < clear_; ++i) length_[i] = i < colors ? 1 : 0;
  run_.next = clear_ + 1;
  clear_table();
  phase_ = total_ == 0 ? Phase::complete : Phase::codes;
}

// The first code after a clear makes no entry: it is taken as making one
// in the end code's slot, of length none + 1 = 0, which leaves that slot's
// 0 as it is; and any code above that slot is then a bad code, as it is a
// table code without a previous code.
void LzwCheck::clear_table() {
  const unsigned first = clear_ + 2;
  if (run_.next >= first)
    std::memset(length_ + first, 0, (run_.next + 1 - first) * sizeof length_[0]);
  run_.next = clear_ + 1;
  run_.width = unsigned(std::countr_zero(clear_)) + 1;
  run_.mask = (std::uint64_t{1} << run_.width) - 1;
  run_.limit = std::uint64_t{1} << run_.width;
  run_.previous = none;
}

// next has reached limit: wider codes, or a full table, which keeps its
// entries until a clear code. A full table's next moves on to limit with
// every code and is put back here: each such code takes this branch, but
// the common code is spared a test of whether the table is full.
void LzwCheck::grow(Run& r) {
  if (r.width < max_width) {
    ++r.width;
    r.mask = (std::uint64_t{1} << r.width) - 1;
    r.limit = std::uint64_t{1} << r.width;
  } else {
    r.next = table_size;
    r.limit = table_size + 1;
  }
}

bool LzwCheck::decide(LzwVerdict v, std::uint64_t offset) {
  phase_ = Phase::decided;
  result_.verdict = v;
  result_.offset = offset;
  result_.pixels = std::uint64_t(total_ - run_.remaining);
  return false;
}

// The last code read counted the last pixel, or went past it, or came
// after the last pixel and was neither a clear nor the end code (the fast
// path counts its pixels as for any other).
bool LzwCheck::after_last_pixel(std::uint64_t offset) {
  if (phase_ == Phase::complete) {
    run_.remaining = 0;
    return decide(LzwVerdict::extra_pixels, offset);
  }
  if (run_.remaining < 0) return decide(LzwVerdict::extra_pixels, offset);
  phase_ = Phase::complete;
  return true;
}

// One code, whatever the state: the rules in full, for every code the fast
// path in take() leaves to it. Returns false once the verdict is reached.
bool LzwCheck::code(unsigned c, std::uint64_t offset) {
  const unsigned end = clear_ + 1;
  if (c == clear_) {
    clear_table();
    return true;
  }
  if (phase_ == Phase::complete)
    return decide(c == end ? LzwVerdict::complete : LzwVerdict::extra_pixels, offset);
  if (c == end) return decide(LzwVerdict::too_few_pixels, offset);
  if (c < clear_ && length_[c] == 0) {
    // A literal past the colour table: told once, then a literal as any.
    if (!result_.beyond_colors) {
      result_.beyond_colors = true;
      result_.beyond_colors_offset = offset;
    }
    length_[c] = 1;
  }
  if (c > run_.next) return decide(LzwVerdict::bad_code, offset);
  // The new entry is the previous string and one pixel more; written first,
  // so that the code equal to the free slot finds its own length.
  length_[run_.next] = std::uint16_t(run_.previous + 1);
  const std::uint64_t length = length_[c];
  if (++run_.next == run_.limit) grow(run_);
  run_.remaining -= std::int64_t(length);
  run_.previous = length;
  return run_.remaining > 0 || after_last_pixel(offset);
}

// One code, which ends before bit `bit_end` of the piece at `offset`; false
// once the verdict is reached. The ordinary code, which has a length, stays
// here in registers; everything else goes to code().
[[gnu::always_inline]] inline bool LzwCheck::take(Run& r, std::uint64_t c, std::uint64_t offset,
                                                  std::uint64_t bit_end) {
  length_[r.next] = std::uint16_t(r.previous + 1);
  const std::uint64_t length = length_[c];
  if (length != 0) {  // neither the clear nor the end code, nor above next
    if (++r.next == r.limit) grow(r);
    r.remaining -= std::int64_t(length);
    r.previous = length;
    if (r.remaining > 0) return true;
    run_ = r;
    const bool more = after_last_pixel(offset + ((bit_end - 1) >> 3));
    r = run_;
    return more;
  }
  run_ = r;
  const bool more = code(c, offset + ((bit_end - 1) >> 3));
  r = run_;
  return more;
}

// The next code of `bits`, bit `pos` of the piece at `offset`.
[[gnu::always_inline]] inline bool LzwCheck::take_direct(Run& r, std::uint64_t& bits,
                                                         std::uint64_t& pos, std::uint64_t offset) {
  const std::uint64_t c = bits & r.mask;
  bits >>= r.width;
  pos += r.width;
  return take(r, c, offset, pos);
}

// Codes are read from the bit buffer where a code may span what the pieces
// hold (the bits carried from the last piece, the last seven bytes of this
// one), and straight from the piece everywhere else: there four codes come
// from one load at the first one's bit position, so no load waits for the
// codes before it.
bool LzwCheck::feed(const std::uint8_t* bytes, std::size_t size, std::uint64_t offset) {
  if (phase_ == Phase::decided) return false;
  if (phase_ == Phase::invalid) {
    if (size == 0) return true;
    return decide(LzwVerdict::bad_code, offset);
  }
  Run r = run_;
  std::size_t at = 0;  // bytes of the piece in the buffer or read past
  // The buffer's bits all come from this piece but for fewer than one
  // code's, so a code taken from it ends inside the piece.
  if (r.count != 0) {  // the code that began in the last piece
    for (; at < size && r.count <= 56; ++at, r.count += 8)
      r.bits |= std::uint64_t(bytes[at]) << r.count;
    if (r.count < r.width) {
      run_ = r;
      return true;
    }
    const std::uint64_t c = r.bits & r.mask;
    r.bits >>= r.width;
    r.count -= r.width;
    if (!take(r, c, offset, at * 8 - r.count)) return false;
  }
  // Bit `pos` of the piece is the next to read. Eight bytes from the byte
  // that holds it lie in the piece while pos < direct_end, and hold at least
  // 57 bits from it: four codes of up to 12 bits.
  std::uint64_t pos = at * 8 - r.count;
  const std::uint64_t direct_end = size >= 8 ? std::uint64_t(size - 7) * 8 : 0;
  while (pos < direct_end) {
    std::uint64_t bits = load_le64(bytes + (pos >> 3)) >> (pos & 7);
    if (!take_direct(r, bits, pos, offset) || !take_direct(r, bits, pos, offset) ||
        !take_direct(r, bits, pos, offset) || !take_direct(r, bits, pos, offset))
      return false;
  }
  // The last bytes, through the buffer.
  at = std::size_t(pos >> 3);
  r.bits = 0;
  r.count = 0;
  if (at < size) {
    r.bits = std::uint64_t(bytes[at++]) >> (pos & 7);
    r.count = 8 - unsigned(pos & 7);
  }
  for (;;) {
    for (; at < size && r.count <= 56; ++at, r.count += 8)
      r.bits |= std::uint64_t(bytes[at]) << r.count;
    if (r.count < r.width) break;
    const std::uint64_t c = r.bits & r.mask;
    r.bits >>= r.width;
    r.count -= r.width;
    if (!take(r, c, offset, at * 8 - r.count)) return false;
  }
  run_ = r;
  return true;
}

LzwResult LzwCheck::finish(std::uint64_t terminator_offset) {
  if (phase_ == Phase::complete) decide(LzwVerdict::no_end_code, terminator_offset);
  if (phase_ == Phase::codes) decide(LzwVerdict::too_few_pixels, terminator_offset);
  if (phase_ == Phase::invalid) decide(LzwVerdict::bad_code, terminator_offset);
  return result_;
}
