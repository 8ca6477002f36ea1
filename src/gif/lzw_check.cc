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

void LzwCheck::start(int min_code_size, std::uint64_t pixel_count) {
  // Slots written by the last image are at most its next free one (the
  // slot of a full table's entries included) and the literals.
  std::memset(length_, 0, (next_ + 1) * sizeof length_[0]);
  bits_ = 0;
  bit_count_ = 0;
  result_ = {};
  total_ = pixel_count > std::uint64_t(most_pixels) ? most_pixels : std::int64_t(pixel_count);
  remaining_ = total_;
  previous_ = 0;
  if (min_code_size < 2 || min_code_size > 8) {
    phase_ = Phase::invalid;
    clear_ = 4;
    next_ = clear_ + 2;
    return;
  }
  clear_ = 1u << min_code_size;
  for (unsigned i = 0; i < clear_; ++i) length_[i] = 1;
  next_ = clear_ + 2;
  clear_table();
  phase_ = total_ == 0 ? Phase::complete : Phase::codes;
}

void LzwCheck::clear_table() {
  const unsigned first = clear_ + 2;
  std::memset(length_ + first, 0, (next_ + 1 - first) * sizeof length_[0]);
  next_ = first;
  width_ = unsigned(std::countr_zero(clear_)) + 1;
  limit_ = 1u << width_;
  step_ = 1;
  previous_ = 0;
}

// next_ has reached limit_: wider codes, or a full table, which keeps its
// entries until a clear code.
void LzwCheck::grow() {
  if (width_ < max_width) {
    ++width_;
    limit_ = 1u << width_;
  } else {
    step_ = 0;
    limit_ = table_size + 1;  // never reached
  }
}

bool LzwCheck::decide(LzwVerdict v, std::uint64_t offset) {
  phase_ = Phase::decided;
  result_.verdict = v;
  result_.offset = offset;
  result_.pixels = std::uint64_t(total_ - remaining_);
  return false;
}

// The last code read counted the last pixel, or went past it.
bool LzwCheck::after_last_pixel(std::uint64_t offset) {
  if (remaining_ < 0) return decide(LzwVerdict::extra_pixels, offset);
  phase_ = Phase::complete;
  previous_ = 0;  // every code from here on takes code()
  return true;
}

// One code, whatever the state: the rules in full, for every code the fast
// loop in feed() leaves to it. Returns false once the verdict is reached.
bool LzwCheck::code(unsigned c, std::uint64_t offset) {
  const unsigned end = clear_ + 1;
  if (phase_ == Phase::complete) {
    if (c == clear_) {
      clear_table();
      return true;
    }
    return decide(c == end ? LzwVerdict::complete : LzwVerdict::extra_pixels, offset);
  }
  if (c == clear_) {
    clear_table();
    return true;
  }
  if (c == end) return decide(LzwVerdict::too_few_pixels, offset);
  unsigned length;
  if (previous_ == 0) {
    if (c > clear_) return decide(LzwVerdict::bad_code, offset);
    length = 1;
  } else {
    if (c > next_) return decide(LzwVerdict::bad_code, offset);
    // The new entry is the previous string and one pixel more; written
    // first, so that the code equal to the free slot finds its own length.
    length_[next_] = std::uint16_t(previous_ + 1);
    length = length_[c];
    next_ += step_;
    if (next_ == limit_) grow();
  }
  remaining_ -= length;
  previous_ = length;
  return remaining_ > 0 || after_last_pixel(offset);
}

bool LzwCheck::feed(const std::uint8_t* bytes, std::size_t size, std::uint64_t offset) {
  if (phase_ == Phase::decided) return false;
  if (phase_ == Phase::invalid) {
    if (size == 0) return true;
    return decide(LzwVerdict::bad_code, offset);
  }
  const std::uint8_t* p = bytes;
  const std::uint8_t* const end = bytes + size;

  // The state in locals, so that the loop keeps it in registers; written
  // back around each code that code() takes.
  std::uint64_t bits = bits_;
  unsigned count = bit_count_;
  unsigned width = width_, next = next_, limit = limit_, step = step_, previous = previous_;
  unsigned mask = (1u << width) - 1;
  std::int64_t remaining = remaining_;
  std::uint16_t* const length_of = length_;

  const auto save = [&] {
    width_ = width, next_ = next, limit_ = limit, step_ = step, previous_ = previous;
    remaining_ = remaining;
  };
  const auto load = [&] {
    width = width_, next = next_, limit = limit_, step = step_, previous = previous_;
    mask = (1u << width) - 1;
    remaining = remaining_;
  };
  // The buffer's bits all come from this piece but for fewer than one
  // code's, so the last bit of a code just read lies in it.
  const auto last_byte = [&] {
    return offset + ((std::uint64_t(p - bytes) * 8 - count - 1) >> 3);
  };
  // Takes one code off the buffer; false once the verdict is reached. The
  // ordinary code with a previous one stays here; everything else goes to
  // code().
  const auto one_code = [&]() -> bool {
    const unsigned c = unsigned(bits) & mask;
    bits >>= width;
    count -= width;
    if (previous != 0) {
      length_of[next] = std::uint16_t(previous + 1);
      const unsigned length = length_of[c];
      if (length != 0) {  // neither the clear nor the end code, nor above next
        next += step;
        if (next == limit) {
          save();
          grow();
          load();
        }
        remaining -= length;
        previous = length;
        if (remaining > 0) return true;
        save();
        const bool more = after_last_pixel(last_byte());
        load();
        return more;
      }
    }
    save();
    const bool more = code(c, last_byte());
    load();
    return more;
  };

  bool more = true;
  for (;;) {
    if (end - p >= 8) {
      // At least 56 bits at hand: four codes of up to 12 bits each.
      bits |= load_le64(p) << count;
      p += (63 - count) >> 3;
      count |= 56;
      if (!one_code() || !one_code() || !one_code() || !one_code()) {
        more = false;
        break;
      }
      continue;
    }
    while (p < end && count <= 56) {
      bits |= std::uint64_t(*p++) << count;
      count += 8;
    }
    if (count < width) break;
    if (!one_code()) {
      more = false;
      break;
    }
  }
  if (!more) return false;
  save();
  bits_ = bits;
  bit_count_ = count;
  return true;
}

LzwResult LzwCheck::finish(std::uint64_t terminator_offset) {
  if (phase_ == Phase::complete) decide(LzwVerdict::no_end_code, terminator_offset);
  if (phase_ == Phase::codes) decide(LzwVerdict::too_few_pixels, terminator_offset);
  if (phase_ == Phase::invalid) decide(LzwVerdict::bad_code, terminator_offset);
  return result_;
}
