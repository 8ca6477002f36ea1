// The check of one image's compressed data: its LZW code stream is read code
// by code, as a decoder reads it, but no pixel is made. Per code it keeps only
// the next free table slot, the code width and each entry's string length,
// so a code costs the same however many pixels it stands for, and the one
// table lives in the object: nothing is allocated per file or per image.
//
// Feeding: start() with the image's LZW minimum code size and width x height;
// then feed() with each data sub-block's payload (the bytes after its length
// byte), in file order, each with the file offset of its first byte. A
// sub-block may come in several pieces (where it crosses the reader's buffer,
// say), and pieces of any size give the same verdict. Once feed() returns
// false the verdict is reached and nothing more is looked at: feeding on is
// harmless and ignored. finish() with the offset of the zero length byte
// that ends the data gives the verdict. feed() reads exactly the bytes it is
// given, never one past them.
#pragma once

#include <cstddef>
#include <cstdint>

enum class LzwVerdict : std::uint8_t {
  complete,  // every pixel, then the end code
  // Warnings: the pixels are all there.
  no_end_code,   // the sub-blocks ran out after the last pixel
  extra_pixels,  // a code other than the clear and end codes came after
                 // the last pixel, or the last code's string went past it
  // Damage: pixels are missing.
  bad_code,        // above the next free slot, or neither a literal nor the
                   // clear or end code where there is no previous code
  too_few_pixels,  // the end code, or the end of the sub-blocks, came first
  // Warnings of the image around the codes, told beside the verdict: a
  // literal past the colour table (LzwResult::beyond_colors), an image with
  // neither a local nor a global table, an image of width or height 0.
  beyond_colors,
  no_color_table,
  empty_image,
};

inline bool lzw_damaged(LzwVerdict v) {
  return v == LzwVerdict::bad_code || v == LzwVerdict::too_few_pixels;
}
// Whether the image fails: the damaged always, the warnings only when strict.
inline bool lzw_fails(LzwVerdict v, bool strict) {
  return strict ? v != LzwVerdict::complete : lzw_damaged(v);
}

struct LzwResult {
  LzwVerdict verdict = LzwVerdict::complete;
  // The file offset of the byte where the verdict was found. For a verdict
  // reached at a code (complete and too_few_pixels at the end code,
  // bad_code, extra_pixels) it is the byte that holds the code's last, most
  // significant bit: where reading the code ended. For one reached where the
  // sub-blocks run out (no_end_code, too_few_pixels there) it is the zero
  // length byte given to finish(). A code cut off by the end of the
  // sub-blocks is no code: the verdict is then that of the sub-blocks
  // running out.
  std::uint64_t offset = 0;
  // How many pixels the codes read stand for: fewer than width x height for
  // too_few_pixels and bad_code (the bad code itself stands for none), more
  // when the last code's string went past it.
  std::uint64_t pixels = 0;
  // A literal code at or above the colour table's size came (before the
  // verdict): where the first one ended, as for a verdict at a code. Only
  // literals need the test: every table entry is made of literals read
  // before it.
  bool beyond_colors = false;
  std::uint64_t beyond_colors_offset = 0;
};

class LzwCheck {
 public:
  // min_code_size is 2..8, as the walk has checked; with any other no code
  // can be read, and the verdict is bad_code at the first byte fed (or at
  // the terminator). A pixel count above 2^62 is taken as 2^62. `colors`:
  // the entries of the image's colour table, which literal codes index.
  void start(int min_code_size, std::uint64_t pixel_count, unsigned colors = 256);
  // Returns whether more bytes are wanted.
  bool feed(const std::uint8_t* bytes, std::size_t size, std::uint64_t offset);
  LzwResult finish(std::uint64_t terminator_offset);

 private:
  enum class Phase : std::uint8_t { codes, complete, decided, invalid };
  // What feed()'s loop keeps in registers, as one value it copies in and
  // out around the rare codes that code() takes.
  struct Run {
    std::uint64_t bits = 0;   // carried to the next piece; above `count` all zero
    std::uint64_t count = 0;  // bits in `bits`, fewer than a code's between pieces
    std::uint64_t width = 3, mask = 7;
    std::uint64_t next = 6;      // the next free slot, table_size once full
    std::uint64_t limit = 8;     // where next widens the codes or fills the table
    std::uint64_t previous = 0;  // the previous code's string length, or none
    std::int64_t remaining = 0;  // pixels still to come; below 0: too many
  };
  bool take(Run& r, std::uint64_t c, std::uint64_t offset, std::uint64_t bit_end);
  bool take_direct(Run& r, std::uint64_t& bits, std::uint64_t& pos, std::uint64_t offset);
  bool code(unsigned c, std::uint64_t offset);
  bool after_last_pixel(std::uint64_t offset);
  bool decide(LzwVerdict v, std::uint64_t offset);
  void clear_table();
  static void grow(Run& r);

  static constexpr std::uint64_t none = ~std::uint64_t{0};  // no previous code: none + 1 is 0
  static constexpr unsigned max_width = 12;
  static constexpr unsigned table_size = 1u << max_width;

  Run run_;
  Phase phase_ = Phase::decided;
  unsigned clear_ = 4;
  std::int64_t total_ = 0;
  LzwResult result_{};
  // Each slot's string length: 1 for a literal, 0 for the clear and end
  // codes and for every slot at or above the next free one, so that one test
  // of the length read finds every code that is not an ordinary one. Slot
  // table_size takes the entries a full table no longer keeps.
  std::uint16_t length_[table_size + 1] = {};
};
