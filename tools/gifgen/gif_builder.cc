#include "gifgen/gif_builder.h"

#include <stdexcept>

#include "gifgen/lzw.h"

namespace gifgen {
namespace {

void require(bool condition, const char* what) {
  if (!condition) throw std::invalid_argument(what);
}

// The GIF field holds log2 of the entries less one, so 256 entries (8 bits) are stored as 7. The
// range check also keeps the result within three bits, where it can't spill into the flags beside
// it.
int size_field(int table_bits) {
  require(table_bits >= 1 && table_bits <= 8, "colour table bits must be 1..8");
  return table_bits - 1;
}

// Moves a colour component off the bytes a block scan looks for.
int avoid_block_bytes(int value) {
  while (value == 0x21 || value == 0x2C || value == 0x3B) ++value;
  return value;
}

}  // namespace

int screen_flags(bool global_table, int table_bits, int color_resolution, bool sorted) {
  require(color_resolution >= 1 && color_resolution <= 8, "colour resolution must be 1..8");
  return (global_table ? 0x80 : 0) | (color_resolution - 1) << 4 | (sorted ? 0x08 : 0) |
         size_field(table_bits);
}

int image_flags(bool local_table, int table_bits, bool interlaced, bool sorted) {
  return (local_table ? 0x80 : 0) | (interlaced ? 0x40 : 0) | (sorted ? 0x20 : 0) |
         size_field(table_bits);
}

// The mask lets callers pass a whole packed byte: 0xC1 gives 2 << 1 = 4 entries.
int table_entries(int size_field) { return 2 << (size_field & 7); }

std::string color_table_bytes(int entries) {
  require(entries >= 0 && entries <= 256, "a colour table has 0..256 entries");
  std::string rgb;
  rgb.reserve(static_cast<std::size_t>(entries) * 3);
  const auto append = [&rgb](int red, int green, int blue) {
    for (const int component : {red, green, blue})
      rgb.push_back(static_cast<char>(avoid_block_bytes(component)));
  };
  // Black and white, then once round the colour wheel.
  for (int i = 0; i < entries && i < 2; ++i) append(i * 255, i * 255, i * 255);
  for (int i = 2; i < entries; ++i) {
    // Spreads the remaining entries over six sectors of 256 steps, so `position` stays below 1536.
    // With 4 entries, i = 2 gives 0 (red) and i = 3 gives 768, the start of sector 3 (cyan). With
    // 2 entries or fewer the loop doesn't run, which keeps the divisor above 0.
    const int position = (i - 2) * 6 * 256 / (entries - 2);
    const int rising = position & 0xFF, falling = 255 - rising;
    switch (position >> 8) {
      case 0: append(255, rising, 0); break;
      case 1: append(falling, 255, 0); break;
      case 2: append(0, 255, rising); break;
      case 3: append(0, falling, 255); break;
      case 4: append(rising, 0, 255); break;
      default: append(255, 0, falling); break;
    }
  }
  return rgb;
}

GifBuilder& GifBuilder::raw(std::string_view bytes) {
  data.append(bytes);
  return *this;
}

GifBuilder& GifBuilder::byte(int value) {
  require(value >= 0 && value <= 0xFF, "a byte is 0..255");
  data.push_back(static_cast<char>(value));
  return *this;
}

GifBuilder& GifBuilder::word(unsigned value) {
  require(value <= 0xFFFF, "a word is 0..0xFFFF");
  data.push_back(static_cast<char>(value & 0xFF));
  data.push_back(static_cast<char>(value >> 8));
  return *this;
}

GifBuilder& GifBuilder::header(std::string_view signature, unsigned width, unsigned height,
                               int packed, int background, int aspect) {
  return raw(signature).word(width).word(height).byte(packed).byte(background).byte(aspect);
}

GifBuilder& GifBuilder::color_table(int entries) { return raw(color_table_bytes(entries)); }

GifBuilder& GifBuilder::color_table(std::string_view rgb) { return raw(rgb); }

GifBuilder& GifBuilder::image(const ImageSpec& shape) {
  byte(shape.separator)
      .word(shape.left)
      .word(shape.top)
      .word(shape.width)
      .word(shape.height)
      .byte(shape.packed);
  if (shape.local_table)
    raw(*shape.local_table);
  else if (shape.packed & 0x80)
    color_table(table_entries(shape.packed));
  byte(shape.min_code_size);

  if (shape.data) {
    raw(*shape.data);
  } else {
    std::string codes;
    if (shape.code_stream) {
      codes = *shape.code_stream;
    } else if (shape.pixels) {
      codes = lzw_encode(shape.min_code_size, *shape.pixels);
    } else {
      const std::size_t count = std::size_t{shape.width} * shape.height;
      codes = lzw_encode(shape.min_code_size, std::string(count, '\0'));
    }
    std::string blocks = gifgen::sub_blocks(codes, shape.max_block);
    blocks.pop_back();  // the terminator is written below, if wanted
    raw(blocks);
  }
  if (shape.terminator) byte(0);
  return *this;
}

GifBuilder& GifBuilder::extension(int label, const std::vector<std::string>& payloads) {
  byte(0x21).byte(label);
  for (const std::string& payload : payloads) {
    require(payload.size() <= 255, "a sub-block holds at most 255 bytes");
    byte(static_cast<int>(payload.size())).raw(payload);
  }
  return byte(0);
}

GifBuilder& GifBuilder::graphic_control(unsigned delay_cs, int transparent_index, int disposal,
                                        bool user_input) {
  require(disposal >= 0 && disposal <= 7, "disposal method is 0..7");
  const bool transparent = transparent_index >= 0;
  const int packed = disposal << 2 | (user_input ? 0x02 : 0) | (transparent ? 0x01 : 0);
  return byte(0x21)
      .byte(0xF9)
      .byte(4)
      .byte(packed)
      .word(delay_cs)
      .byte(transparent ? transparent_index : 0)
      .byte(0);
}

GifBuilder& GifBuilder::application(std::string_view identifier8, std::string_view auth3,
                                    std::string_view payload) {
  const std::size_t first = identifier8.size() + auth3.size();
  require(first <= 255, "a sub-block holds at most 255 bytes");
  byte(0x21).byte(0xFF).byte(static_cast<int>(first)).raw(identifier8).raw(auth3);
  return sub_blocks(payload);
}

GifBuilder& GifBuilder::loop(unsigned count) {
  require(count <= 0xFFFF, "a loop count is 0..0xFFFF");
  // The brace list makes exactly three chars, so zero bytes in the count are kept; 0x0203 gives 01
  // 03 02.
  const std::string payload{'\x01', static_cast<char>(count & 0xFF), static_cast<char>(count >> 8)};
  return application("NETSCAPE", "2.0", payload);
}

GifBuilder& GifBuilder::comment(std::string_view text) {
  return byte(0x21).byte(0xFE).sub_blocks(text);
}

GifBuilder& GifBuilder::sub_blocks(std::string_view payload, int max_len) {
  return raw(gifgen::sub_blocks(payload, max_len));
}

GifBuilder& GifBuilder::trailer() { return byte(0x3B); }

GifBuilder& GifBuilder::truncate(std::size_t n) {
  if (n > data.size()) throw std::out_of_range("truncate past the end of the data");
  data.resize(n);
  return *this;
}

std::string minimal_gif() {
  return GifBuilder{}
      .header("GIF89a", 1, 1, screen_flags(true, 1, 1))
      .color_table(2)
      .image({})
      .trailer()
      .data;
}

std::string interlace_rows(std::string_view pixels, unsigned width, unsigned height) {
  require(pixels.size() == std::size_t{width} * height, "pixel count must be width * height");
  struct Pass {
    unsigned first, step;
  };
  // Between them the passes reach each row once. Height 5 is stored as rows 0, 4, 2, 1, 3; a pass
  // whose first row is past the end adds nothing.
  static constexpr Pass kPasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  std::string stored;
  stored.reserve(pixels.size());
  for (const Pass pass : kPasses)
    for (unsigned row = pass.first; row < height; row += pass.step)
      stored.append(pixels.substr(std::size_t{row} * width, width));
  return stored;
}

std::string picture_pixels(unsigned width, unsigned height, int frame, int colors) {
  require(colors >= 1 && colors <= 256, "colours must be 1..256");
  std::string pixels;
  pixels.reserve(std::size_t{width} * height);
  const unsigned span = width + 2 * height;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      const unsigned band = (x + 2 * y) * static_cast<unsigned>(colors) / span;
      pixels.push_back(
          static_cast<char>((band + static_cast<unsigned>(frame)) % static_cast<unsigned>(colors)));
    }
  return pixels;
}

std::string picture_gif(unsigned width, unsigned height, int frames, bool interlaced,
                        const PictureOptions& options) {
  require(frames >= 1, "a picture has at least one frame");
  const int bits = options.color_bits;
  require(bits >= 1 && bits <= 8, "colour bits must be 1..8");
  const int colors = 1 << bits;
  const int min_code_size = bits < 2 ? 2 : bits;

  // A table size field without its table is left 0.
  GifBuilder gif;
  gif.header(options.signature, width, height,
             options.local_tables ? screen_flags(false, 1, bits) : screen_flags(true, bits, bits));
  if (!options.local_tables) gif.color_table(colors);
  if (frames > 1) gif.loop(options.loop_count);

  const std::string base_table = color_table_bytes(colors);
  for (int frame = 0; frame < frames; ++frame) {
    if (frames > 1) gif.graphic_control(options.delay_cs);
    ImageSpec image{.width = width, .height = height};
    image.packed = options.local_tables ? image_flags(true, bits, interlaced)
                                        : image_flags(false, 1, interlaced);
    if (options.local_tables) {
      // Each frame's table starts one entry further on, so frames differ in colour.
      const std::size_t shift = static_cast<std::size_t>(frame % colors) * 3;
      image.local_table = base_table.substr(shift) + base_table.substr(0, shift);
    }
    image.min_code_size = min_code_size;
    const std::string pixels = picture_pixels(width, height, frame, colors);
    image.pixels = interlaced ? interlace_rows(pixels, width, height) : pixels;
    gif.image(image);
  }
  return gif.trailer().data;
}

}  // namespace gifgen
