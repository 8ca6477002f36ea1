// A GIF fixture builder in which every byte can be controlled: valid files
// block by block, and the same blocks with any field wrong, a piece missing
// or the file cut short. Methods append to `data` and chain.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gifgen {

// The packed byte of the logical screen descriptor. `table_bits` is log2 of
// the global table's entries (1..8); colour resolution is in bits too (1..8).
int screen_flags(bool global_table, int table_bits, int color_resolution = 8, bool sorted = false);

// The packed byte of an image descriptor; `table_bits` as above.
int image_flags(bool local_table, int table_bits, bool interlaced = false, bool sorted = false);

// Entries of a colour table whose packed size field is `size_field` (0..7).
int table_entries(int size_field);

// 3 * entries deterministic RGB bytes. None is 0x21, 0x2C or 0x3B, so a table
// never looks like an extension, an image or the trailer to a byte scan; the
// first two entries are black and white, the rest go round the colour wheel.
std::string color_table_bytes(int entries);

struct ImageSpec {
  int separator = 0x2C;
  unsigned left = 0, top = 0, width = 1, height = 1;
  int packed = 0;
  // Written after the descriptor as given. Without it, a local table of the
  // size in `packed` is made up when its flag (0x80) is set.
  std::optional<std::string> local_table = std::nullopt;
  int min_code_size = 2;
  // The image data, first of these that is set: bytes written verbatim after
  // the code size byte (lengths and all); a code stream to cut into
  // sub-blocks; pixels to LZW-encode and cut into sub-blocks. With none,
  // width * height pixels of colour 0.
  std::optional<std::string> data = std::nullopt;
  std::optional<std::string> code_stream = std::nullopt;
  std::optional<std::string> pixels = std::nullopt;
  int max_block = 255;
  bool terminator = true;  // the 0 block after the data
};

struct GifBuilder {
  std::string data;

  GifBuilder& raw(std::string_view bytes);
  GifBuilder& byte(int value);       // 0..255
  GifBuilder& word(unsigned value);  // 0..0xFFFF, little-endian
  // Signature (any length, normally 6 bytes) and logical screen descriptor.
  GifBuilder& header(std::string_view signature = "GIF89a", unsigned width = 1, unsigned height = 1,
                     int packed = 0, int background = 0, int aspect = 0);
  GifBuilder& color_table(int entries);
  GifBuilder& color_table(std::string_view rgb);
  GifBuilder& image(const ImageSpec& shape);
  // 0x21, label, each payload as one sub-block (at most 255 bytes), terminator.
  GifBuilder& extension(int label, const std::vector<std::string>& payloads);
  // Transparency is on when transparent_index >= 0.
  GifBuilder& graphic_control(unsigned delay_cs = 0, int transparent_index = -1, int disposal = 0,
                              bool user_input = false);
  // identifier8 and auth3 go into the first sub-block as given, so a wrong
  // length shows; payload follows in sub-blocks.
  GifBuilder& application(std::string_view identifier8, std::string_view auth3,
                          std::string_view payload);
  // The usual looping application extension; 0 loops forever.
  GifBuilder& loop(unsigned count = 0);
  GifBuilder& comment(std::string_view text);
  // Length-prefixed sub-blocks and the 0 terminator.
  GifBuilder& sub_blocks(std::string_view payload, int max_len = 255);
  GifBuilder& trailer();
  GifBuilder& truncate(std::size_t n);  // keep the first n bytes; n <= size()
  std::size_t size() const { return data.size(); }
};

// A valid GIF89a of 35 bytes: 1x1 screen, 2-entry global table, one image of
// one pixel, trailer.
std::string minimal_gif();

// Rows of a width x height image reordered into the four-pass interlaced
// order in which a GIF stores them.
std::string interlace_rows(std::string_view pixels, unsigned width, unsigned height);

// The diagonal bands picture_gif draws for `frame`, colour indices below `colors`.
std::string picture_pixels(unsigned width, unsigned height, int frame, int colors);

struct PictureOptions {
  std::string signature = "GIF89a";
  int color_bits = 4;         // each table has 1 << color_bits entries (1..8)
  bool local_tables = false;  // one table per frame, each different, and no global one
  unsigned delay_cs = 10;     // animation only
  unsigned loop_count = 0;    // animation only; 0 loops forever
};

// A real picture with LZW-coded pixels. With more than one frame each frame
// is preceded by a graphic control extension and the first by a loop
// extension.
std::string picture_gif(unsigned width, unsigned height, int frames = 1, bool interlaced = false,
                        const PictureOptions& options = {});

}  // namespace gifgen
