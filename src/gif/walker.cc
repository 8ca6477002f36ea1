#include "gif/walker.h"

#include <algorithm>


namespace {

// Below this many bytes left in the buffer the guesses are not worth
// starting; nor are they over sub-blocks of `long_step` bytes or more on
// average in the first `sample_steps`.
constexpr std::size_t guess_threshold = 8192;
constexpr std::size_t sample_steps = 64;
constexpr std::size_t long_step = 32;

// The offsets each guessing walk visited, in order. A guess takes one step
// for each step of the true walk over a third of the buffer, and a step
// covers at least two bytes, so a sixth of the buffer bounds a trail.
constexpr std::size_t trail_capacity = stream_buffer_size / 6 + 2;
std::uint32_t first_trail[trail_capacity], second_trail[trail_capacity];

// How the true walk fared along a trail.
enum class Along { missed, joined, stopped };

// Walks on from `at` while a trail lies ahead: when the walk lands on an
// offset of the trail, it moves to the trail's end (`joined`). `stopped`
// when it meets a zero length or a sub-block that does not fit first, with
// `at` as pass_whole_sub_blocks returns it.
Along follow_trail(const std::uint8_t* b, std::size_t& at, std::size_t len,
                   const std::uint32_t* trail, std::size_t count) {
  std::size_t i = 0;
  for (;;) {
    while (i < count && trail[i] < at) ++i;
    if (i == count) return Along::missed;
    if (trail[i] == at) {
      at = trail[count - 1];
      return Along::joined;
    }
    const unsigned length = b[at];
    const std::size_t next = at + 1 + length;
    if (length == 0 || next >= len) {
      if (length != 0 && next == len) at = len;
      return Along::stopped;
    }
    at = next;
  }
}

// One step of a guessing walk, recorded; false once it stops where the true
// walk would stop too.
inline bool guess_step(const std::uint8_t* b, std::size_t& at, std::size_t len,
                       std::uint32_t* trail, std::size_t& count) {
  trail[count++] = static_cast<std::uint32_t>(at);
  const unsigned length = b[at];
  const std::size_t next = at + 1 + length;
  if (length == 0 || next >= len) return false;
  at = next;
  return true;
}

// Passes over the whole sub-blocks in b[at..len): returns the offset of the
// first length byte that is zero or whose sub-block does not end inside the
// buffer, or len. The same as reading each length and skipping its bytes.
//
// Each length says where the next one is, so a plain walk is a chain of
// dependent loads that leaves the processor mostly idle. Two more walks
// therefore start on a guess, a third and two thirds of the way along, and
// step beside the true one while it covers the first third, recording where
// they go. Offsets alone decide a walk, so once the true walk lands on an
// offset a guess visited, it would go where that guess went: it jumps to the
// guess's last offset. A guess that started inside data finds the real
// sub-blocks within a few steps; one that never does costs only the time it
// ran alongside.
std::size_t pass_whole_sub_blocks(const std::uint8_t* b, std::size_t at,
                                  std::size_t len) {
  // The first steps tell long sub-blocks, few enough for a plain walk to
  // pass quickly and too long for a guess to find them, from short ones.
  const std::size_t sample_start = at;
  for (std::size_t step = 0; step < sample_steps; ++step) {
    if (at >= len) return len;
    const unsigned length = b[at];
    const std::size_t next = at + 1 + length;
    if (length == 0 || next > len) return at;
    at = next;
  }
  const bool short_blocks = at - sample_start < sample_steps * long_step;
  while (short_blocks && at < len && len - at > guess_threshold) {
    const std::size_t third = (len - at) / 3;
    const std::size_t first_start = at + third;
    std::size_t first = first_start, second = at + 2 * third;
    std::size_t first_count = 0, second_count = 0;
    bool first_going = true, second_going = true;
    while (at < first_start) {
      const unsigned length = b[at];
      const std::size_t next = at + 1 + length;
      if (length == 0 || next >= len) return length == 0 || next > len ? at : len;
      at = next;
      if (first_going) first_going = guess_step(b, first, len, first_trail, first_count);
      if (second_going) second_going = guess_step(b, second, len, second_trail, second_count);
    }
    // Where a guess still goes, its trail ends where it has got to.
    if (first_going) first_trail[first_count++] = static_cast<std::uint32_t>(first);
    if (second_going) second_trail[second_count++] = static_cast<std::uint32_t>(second);

    const Along along_first = follow_trail(b, at, len, first_trail, first_count);
    if (along_first == Along::stopped) return at;
    const Along along_second = follow_trail(b, at, len, second_trail, second_count);
    if (along_second == Along::stopped) return at;
    if (along_first == Along::missed && along_second == Along::missed) break;
  }
  while (at < len) {
    const unsigned length = b[at];
    const std::size_t next = at + 1 + length;
    if (length == 0 || next > len) return at;
    at = next;
  }
  return len;
}

// A run of data sub-blocks up to its zero length byte.
bool walk_sub_blocks(GifStream& s, Failure& fail, Failure missing_length,
                     Failure cut_data) {
  for (;;) {
    s.pos = pass_whole_sub_blocks(s.buf, s.pos, s.len);
    int length = read_byte(s);
    if (length < 0) {
      fail = missing_length;
      return false;
    }
    if (length == 0) return true;
    if (skip_bytes(s, unsigned(length)) != unsigned(length)) {
      fail = cut_data;
      return false;
    }
  }
}

// The same for an image's data with its codes checked: each sub-block's
// payload goes to the check, across the reader's buffers, while the check
// wants more; after that the sub-blocks are passed over as above.
// `terminator` gets the offset of the zero length byte.
bool decode_sub_blocks(GifStream& s, LzwCheck& lzw, Failure& fail, std::uint64_t& terminator) {
  for (bool wanted = true;;) {
    if (!wanted) return walk_sub_blocks(s, fail, Failure::eof_image_length, Failure::eof_image_data);
    terminator = stream_tell(s);
    const int length = read_byte(s);
    if (length < 0) {
      fail = Failure::eof_image_length;
      return false;
    }
    if (length == 0) return true;
    for (std::size_t left = unsigned(length); left > 0;) {
      if (s.pos == s.len && !refill(s)) {
        fail = Failure::eof_image_data;
        return false;
      }
      const std::size_t n = std::min(left, s.len - s.pos);
      if (wanted) wanted = lzw.feed(s.buf + s.pos, n, s.buf_offset + s.pos);
      s.pos += n;
      left -= n;
    }
  }
}

// The one check of image data, as the trails above: made once, its 8 KiB
// table not cleared again for each file (start() sets what it reads).
LzwCheck& image_data_check() {
  static LzwCheck check;
  return check;
}

// A walk made ahead keeps at most this many images; with more it is given
// up.
constexpr std::size_t max_early_rows = std::size_t{1} << 20;

// Where a walk's images go: told at once, or kept in `early` for a walk
// made ahead, until it holds max_early_rows (`full`). With --decode, `lzw`
// checks each image's codes.
struct Rows {
  CheckEvents* events = nullptr;
  EarlyWalk* early = nullptr;
  bool full = false;
  LzwCheck* lzw = nullptr;
  bool strict = false;
  std::uint64_t images = 0;
};

void interlaced_row(Rows& rows, bool interlaced) {
  if (!rows.early) return rows.events->image_seen(interlaced);
  if (rows.early->rows.size() == max_early_rows) {
    rows.full = true;
    return;
  }
  rows.early->rows.push_back(interlaced);
}

void image_data_row(Rows& rows, const LzwResult& result) {
  if (!rows.early) return rows.events->image_data_checked(rows.images, result);
  rows.early->image_data.push_back({rows.images, result});
}

// An image's data: its sub-blocks, and with --decode its codes.
Failure walk_image_data(GifStream& s, Rows& rows, int code_size, std::uint64_t pixels) {
  Failure fail = Failure::none;
  if (!rows.lzw) {
    walk_sub_blocks(s, fail, Failure::eof_image_length, Failure::eof_image_data);
    return fail;
  }
  rows.lzw->start(code_size, pixels);
  std::uint64_t terminator = 0;
  if (!decode_sub_blocks(s, *rows.lzw, fail, terminator)) return fail;
  const LzwResult result = rows.lzw->finish(terminator);
  if (result.verdict == LzwVerdict::complete) return Failure::none;
  image_data_row(rows, result);
  return lzw_fails(result.verdict, rows.strict) ? Failure::bad_image_data : Failure::none;
}

Failure walk_image(GifStream& s, FileReport& r, Rows& rows) {
  ++rows.images;
  skip_bytes(s, 4);  // left and top: not looked at
  const std::uint16_t width = read_word_le(s);
  const std::uint16_t height = read_word_le(s);
  int packed = read_byte(s);
  interlaced_row(rows, (packed & 0x40) != 0);
  if (packed & 0x38) return Failure::reserved_bits;
  auto count = static_cast<std::uint16_t>(1u << ((packed & 7) + 1));
  if (packed & 0x80) skip_bytes(s, 3ull * count);
  if (r.colors < count) r.colors = count;
  int code_size = read_byte(s);
  if (code_size < 2 || code_size > 8) return Failure::code_size;
  return walk_image_data(s, rows, code_size, std::uint64_t{width} * height);
}

Failure walk_to_the_end(GifStream& s, FileReport& r, Rows& rows) {
  // Bytes where a block should begin that begin none. Counted without a
  // limit: a 16-bit count would wrap to zero after 65536 of them and let
  // the next image descriptor or trailer pass.
  std::uint64_t stray = 0;
  bool trailer_seen = false;
  for (;;) {
    int b = read_byte(s);
    switch (b) {
      case -1:
        return trailer_seen ? Failure::none : Failure::no_terminator;
      case 0x2C: {
        if (stray) return Failure::unexpected_data;
        Failure f = walk_image(s, r, rows);
        if (f != Failure::none) return f;
        if (rows.full) return Failure::none;
        break;
      }
      case 0x21: {
        read_byte(s);  // the label: every extension is walked alike
        Failure f = Failure::none;
        if (!walk_sub_blocks(s, f, Failure::eof_extension_length,
                             Failure::eof_extension_data))
          return f;
        break;
      }
      case 0x3B:
        if (stray) return Failure::unexpected_data_found;
        trailer_seen = true;
        break;
      default:
        ++stray;
        break;
    }
  }
}

}  // namespace

Failure walk_blocks(GifStream& s, FileReport& r, const CheckOptions& o, CheckEvents& events,
                    EarlyWalk& early) {
  if (early.held) {
    // Its turn: what the early walk saw is told now, in order.
    early.held = false;
    events.walk_begun();
    for (bool interlaced : early.rows) events.image_seen(interlaced);
    for (const EarlyWalk::ImageData& d : early.image_data) events.image_data_checked(d.image, d.result);
    early.rows.clear();
    early.image_data.clear();
    return early.failure;
  }
  return walk_blocks(s, r, o, events);
}

Failure walk_blocks(GifStream& s, FileReport& r, const CheckOptions& o, CheckEvents& events) {
  events.walk_begun();
  Rows told{&events, nullptr, false, o.decode ? &image_data_check() : nullptr, o.decode_strict};
  return walk_to_the_end(s, r, told);
}

bool walk_ahead(GifStream& s, FileReport& r, const CheckOptions& o, EarlyWalk& early) {
  early.rows.clear();
  early.image_data.clear();
  Rows kept{nullptr, &early, false, o.decode ? &image_data_check() : nullptr, o.decode_strict};
  const Failure f = walk_to_the_end(s, r, kept);
  early.held = !kept.full;
  early.failure = early.held ? f : Failure::none;
  if (!early.held) {
    early.rows.clear();
    early.image_data.clear();
  }
  return early.held;
}
