// GIF's variable-width LZW, as GIF89a defines it:
// an encoder that writes real image data for fixtures and samples, the
// sub-block framing around it, and a decoder that lets the tests read the
// data back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gifgen {

// The raw code stream (LSB-first bit packing) for `pixels`, one colour index
// per byte: a clear code first, the end-of-information code last, code width
// growing up to 12 bits and a clear code whenever the table fills up.
// Throws std::invalid_argument unless 2 <= min_code_size <= 8 and every
// pixel is below 1 << min_code_size.
std::string lzw_encode(int min_code_size, std::string_view pixels);

// Codes written as given, for streams the encoder never makes (a code past
// the free slot, no leading clear, a table filled and kept full), each at the
// width a decoder reads it at: min_code_size + 1 after a clear, one more
// whenever the next free slot reaches 1 << width, up to 12. Any code but the
// clear and end codes counts as making an entry once one came before it.
struct PackedCodes {
  std::string bytes;
  std::vector<std::size_t> last_bit;  // each code's last bit, from bit 0 of bytes[0]
};
PackedCodes pack_codes(int min_code_size, const std::vector<int>& codes);

// `payload` cut into length-prefixed sub-blocks of at most `max_len` bytes,
// followed by the 0 block terminator. Throws std::invalid_argument unless
// 1 <= max_len <= 255.
std::string sub_blocks(std::string_view payload, int max_len = 255);

struct LzwDecoded {
  std::string pixels;
  int clear_codes = 0;  // counted wherever they occur, the leading one too
};

// Decodes a code stream up to its end-of-information code; bits after it are
// ignored. Returns nothing for a stream that is cut short, uses a code not
// yet in the table, or has a min_code_size outside 2..8.
std::optional<LzwDecoded> lzw_decode(int min_code_size, std::string_view codes);

}  // namespace gifgen
