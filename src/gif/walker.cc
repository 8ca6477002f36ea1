#include "gif/walker.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "gif/images_ahead.h"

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
struct Trails {
  std::uint32_t first[trail_capacity], second[trail_capacity];
};

// Each thread's own, as the workers of --jobs walk side by side: the first
// thread to walk takes the static ones, every other its own, given back
// when it ends (thread-local storage has no room for them).
Trails& thread_trails() {
  static Trails first;
  static std::atomic<bool> first_taken{false};
  thread_local std::unique_ptr<Trails> owned;
  thread_local Trails* mine = nullptr;
  if (mine == nullptr) {
    if (!first_taken.exchange(true)) {
      mine = &first;
    } else {
      owned.reset(new Trails);
      mine = owned.get();
    }
  }
  return *mine;
}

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
std::size_t pass_whole_sub_blocks(const std::uint8_t* b, std::size_t at, std::size_t len) {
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
  std::uint32_t* first_trail = nullptr;
  std::uint32_t* second_trail = nullptr;
  if (short_blocks && at < len && len - at > guess_threshold) {
    Trails& trails = thread_trails();
    first_trail = trails.first;
    second_trail = trails.second;
  }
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
bool walk_sub_blocks(GifStream& s, Failure& fail, Failure missing_length, Failure cut_data) {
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
    if (!wanted)
      return walk_sub_blocks(s, fail, Failure::eof_image_length, Failure::eof_image_data);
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

// A walk as it goes: who hears of it, with --decode the check of each
// image's codes, and the images so far, of which it takes at most
// `most_images` (then it has `stopped`).
struct Walk {
  CheckEvents& events;
  LzwCheck* lzw;
  const CheckOptions& o;
  std::uint64_t most_images;
  UploadGate* gate;
  ImagesAhead* ahead;
  std::uint64_t images = 0;
  bool stopped = false;
};

// A warning or damage of an image's data, told: whether it fails the walk
// is decided here, once.
bool image_data_fails(Walk& walk, const LzwResult& result) {
  const ImageData data{walk.images, result, lzw_fails(result.verdict, walk.o.decode_strict)};
  walk.events.image_data_checked(data);
  return data.failed;
}

// An extension whose data a decoder passes over, which may hide script or
// markup: plain text, comment and application extensions.
bool may_hide_payload(int label) { return label == 0x01 || label == 0xFE || label == 0xFF; }

// Such an extension's sub-blocks, their payloads joined for the scan.
bool scan_sub_blocks(GifStream& s, PayloadScan& scan, Failure& fail) {
  scan.begin(false);
  for (;;) {
    const int length = read_byte(s);
    if (length < 0) {
      fail = Failure::eof_extension_length;
      return false;
    }
    if (length == 0) break;
    for (std::size_t left = unsigned(length); left > 0;) {
      if (s.pos == s.len && !refill(s)) {
        fail = Failure::eof_extension_data;
        return false;
      }
      const std::size_t n = std::min(left, s.len - s.pos);
      scan.feed(s.buf + s.pos, n, s.buf_offset + s.pos);
      s.pos += n;
      left -= n;
    }
  }
  scan.end();
  return true;
}

// An image's data: its sub-blocks, and with --decode its codes, whose
// literals index `colors` entries.
Failure walk_image_data(GifStream& s, Walk& walk, int code_size, std::uint64_t pixels,
                        unsigned colors) {
  Failure fail = Failure::none;
  if (!walk.lzw) {
    walk_sub_blocks(s, fail, Failure::eof_image_length, Failure::eof_image_data);
    return fail;
  }
  LzwResult result;
  std::optional<CheckedImage> checked;
  if (walk.ahead) checked = walk.ahead->take({stream_tell(s), code_size, pixels, colors});
  if (checked) {
    // A worker checked the codes and found the sub-blocks whole:
    // they are passed over unread, unless a scan rides on the reads.
    if (s.tap == nullptr && s.watch_byte < 0) {
      // What follows is a few blocks before the next image's data, which a
      // worker may have checked too.
      if (checked->end > s.buf_offset + s.len) s.short_read = 4096;
      stream_seek(s, checked->end);
    } else if (!walk_sub_blocks(s, fail, Failure::eof_image_length, Failure::eof_image_data)) {
      return fail;
    }
    result = checked->result;
  } else {
    walk.lzw->start(code_size, pixels, colors);
    std::uint64_t terminator = 0;
    if (!decode_sub_blocks(s, *walk.lzw, fail, terminator)) return fail;
    result = walk.lzw->finish(terminator);
  }
  // A literal past the table came before the verdict was reached.
  if (result.beyond_colors && image_data_fails(walk, {LzwVerdict::beyond_colors,
                                                      result.beyond_colors_offset, result.pixels}))
    return Failure::bad_image_data;
  if (result.verdict == LzwVerdict::complete) return Failure::none;
  return image_data_fails(walk, result) ? Failure::bad_image_data : Failure::none;
}

// An image, from the byte after its separator at `offset`.
Failure walk_image(GifStream& s, FileReport& r, Walk& walk, std::uint64_t offset) {
  ++walk.images;
  const std::uint16_t left = read_word_le(s);
  const std::uint16_t top = read_word_le(s);
  const std::uint16_t width = read_word_le(s);
  const std::uint16_t height = read_word_le(s);
  int packed = read_byte(s);
  walk.events.image_seen((packed & 0x40) != 0);
  if (walk.gate) {
    // A decoder would make the canvas for it: the walk ends here when that
    // goes over a limit.
    if (std::optional<LimitPassed> passed =
            walk.gate->size.frame(left, top, width, height, offset)) {
      r.limit = passed;
      return Failure::too_large;
    }
  }
  if (packed & 0x38) return Failure::reserved_bits;
  auto count = static_cast<std::uint16_t>(1u << ((packed & 7) + 1));
  if (packed & 0x80) skip_bytes(s, 3ull * count);
  if (r.colors < count) r.colors = count;
  // The entries its literals index: its own table's, else the global one's.
  unsigned colors = 256;
  if (walk.lzw && walk.gate) {
    colors = (packed & 0x80) ? count : walk.gate->global_colors;
    // Where a decoder has nothing to index, or nothing to make: known at
    // the descriptor. Without a table, that is the one warning.
    if (colors == 0) {
      if (image_data_fails(walk, {LzwVerdict::no_color_table, offset, 0}))
        return Failure::bad_image_data;
      colors = 256;
    }
    if ((width == 0 || height == 0) && image_data_fails(walk, {LzwVerdict::empty_image, offset, 0}))
      return Failure::bad_image_data;
  }
  int code_size = read_byte(s);
  if (code_size < 2 || code_size > 8) return Failure::code_size;
  return walk_image_data(s, walk, code_size, std::uint64_t{width} * height, colors);
}

Failure walk_to_the_end(GifStream& s, FileReport& r, Walk& walk) {
  // Bytes where a block should begin that begin none. Counted without a
  // limit: a 16-bit count would wrap to zero after 65536 of them and let
  // the next image descriptor or trailer pass.
  std::uint64_t stray = 0;
  bool trailer_seen = false;
  for (;;) {
    int b = read_byte(s);
    switch (b) {
      case -1: return trailer_seen ? Failure::none : Failure::no_terminator;
      case 0x2C: {
        if (stray) return Failure::unexpected_data;
        if (walk.images == walk.most_images) {
          walk.stopped = true;
          return Failure::none;
        }
        Failure f = walk_image(s, r, walk, stream_tell(s) - 1);
        if (f != Failure::none) return f;
        break;
      }
      case 0x21: {
        // The label: every extension is walked alike; those a decoder
        // passes over are looked through for payloads (after the first
        // trailer every byte is, as it is read).
        const int label = read_byte(s);
        Failure f = Failure::none;
        if (walk.gate && may_hide_payload(label) && r.gif_end == 0) {
          if (!scan_sub_blocks(s, walk.gate->scan, f)) return f;
          if (walk.o.deny_payloads && walk.gate->scan.any()) return Failure::hidden_content;
        } else if (!walk_sub_blocks(s, f, Failure::eof_extension_length,
                                    Failure::eof_extension_data)) {
          return f;
        }
        break;
      }
      case 0x3B:
        if (stray) return Failure::unexpected_data_found;
        if (!trailer_seen) {
          r.gif_end = stream_tell(s);
          if (walk.gate) gate_trailer_seen(*walk.gate, s);
        }
        trailer_seen = true;
        // The GIF ends here as every decoder reads it: the rest is not walked.
        if (walk.gate && walk.o.after_trailer != CheckOptions::AfterTrailer::walk)
          return Failure::none;
        break;
      default: ++stray; break;
    }
  }
}

}  // namespace

Failure walk_blocks(GifStream& s, FileReport& r, const CheckOptions& o, LzwCheck* lzw,
                    CheckEvents& events, UploadGate* gate, ImagesAhead* ahead) {
  Failure f = Failure::none;
  walk_blocks_up_to(s, r, o, lzw, events, EventsKept::all, f, gate, ahead);
  return f;
}

bool walk_blocks_up_to(GifStream& s, FileReport& r, const CheckOptions& o, LzwCheck* lzw,
                       CheckEvents& events, std::uint64_t most_images, Failure& f, UploadGate* gate,
                       ImagesAhead* ahead) {
  events.walk_begun();
  Walk walk{events, lzw, o, most_images, gate, lzw ? ahead : nullptr};
  r.gif_end = 0;
  f = Failure::none;
  if (gate) {
    gate_walk_begins(*gate, r);
    if (o.deny_payloads && gate->scan.any()) f = Failure::hidden_content;
  }
  if (f == Failure::none) f = walk_to_the_end(s, r, walk);
  if (gate) gate_walk_ends(*gate, s, r);
  return !walk.stopped;
}
