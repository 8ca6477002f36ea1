// Wuffs' GIF decoder, for the image data check's benchmark to be set
// beside: it decodes every frame of a GIF in memory into one byte per pixel
// (the colour indices, no colour conversion: the least work a decoder
// does), and says whether it got through the whole file. (giflib, the
// other, is read through tests/reference/giflib_reading.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

class WuffsGif {
 public:
  WuffsGif();
  ~WuffsGif();
  WuffsGif(const WuffsGif&) = delete;
  WuffsGif& operator=(const WuffsGif&) = delete;
  // Frames decoded, or -1 on an error, whose message then is in `error`.
  int decode(const std::uint8_t* bytes, std::size_t size, std::string& error);

 private:
  struct State;
  State* state_;
};

}  // namespace bench
