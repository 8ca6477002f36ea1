/*
 * Reads the 13 bytes that open a GIF in file order and fills the report on the way, so a failure
 * leaves the fields read before it in place.
 */
#include "gif/header.h"

#include <cstring>

Failure read_header(GifStream& s, FileReport& r, CheckEvents& events, int& last_byte) {
  unsigned char sig[6];
  // At end of file the -1 becomes 0xFF, found in neither signature, so a short file fails the
  // compare.
  for (unsigned char& c : sig) c = static_cast<unsigned char>(read_byte(s));
  std::memcpy(r.signature, sig, 6);
  r.signature[6] = '\0';
  if (std::memcmp(sig, "GIF87a", 6) != 0 && std::memcmp(sig, "GIF89a", 6) != 0)
    return Failure::not_a_gif;

  r.width = read_word_le(s);
  r.height = read_word_le(s);
  int packed = read_byte(s);  // -1 at end of file: every bit set
  r.global_map = (packed & 0x80) != 0;
  events.screen_read(r);
  if (packed & 0x08) return Failure::reserved_bit;

  read_byte(s);  // background colour index
  r.colors = static_cast<std::uint16_t>(1u << ((packed & 7) + 1));
  events.colors_read(r);

  int aspect = read_byte(s);
  if (aspect != 0) return Failure::reserved_byte;
  last_byte = aspect;

  if (r.global_map) {
    std::uint64_t table = 3ull * r.colors;
    last_byte = skip_bytes(s, table) == table ? s.buf[s.pos - 1] : -1;
  }
  return Failure::none;
}
