// Wuffs' GIF decoder, from its single-file release, compiled here alone and
// without warnings: it is someone else's code, read only by this benchmark.
#include <cstdlib>
#include <cstring>
#include <vector>

#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include "wuffs/wuffs-v0.3.c"

#include "wuffs_gif.h"

namespace bench {

// Decodes a GIF held in memory to its last frame, giving a frame count or -1 with a message. The
// decoder object and both buffers live here across calls. Each call sets the decoder up anew,
// reads the image configuration to size the buffers, then alternates frame configuration and frame
// until the data ends. The decoder is raw bytes because its size is known only at run time.
struct WuffsGif::State {
  std::vector<std::uint8_t> decoder = std::vector<std::uint8_t>(sizeof__wuffs_gif__decoder());
  std::vector<std::uint8_t> pixels, work;
};

WuffsGif::WuffsGif() : state_(new State) {}
WuffsGif::~WuffsGif() { delete state_; }

int WuffsGif::decode(const std::uint8_t* bytes, std::size_t size, std::string& error) {
  auto* dec = reinterpret_cast<wuffs_gif__decoder*>(state_->decoder.data());
  wuffs_base__status s =
      wuffs_gif__decoder__initialize(dec, state_->decoder.size(), WUFFS_VERSION,
                                     WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED);
  if (!wuffs_base__status__is_ok(&s)) return error = wuffs_base__status__message(&s), -1;
  wuffs_base__io_buffer src =
      wuffs_base__ptr_u8__reader(const_cast<std::uint8_t*>(bytes), size, true);
  wuffs_base__image_config ic{};
  s = wuffs_gif__decoder__decode_image_config(dec, &ic, &src);
  if (!wuffs_base__status__is_ok(&s)) return error = wuffs_base__status__message(&s), -1;
  // The decoder's own pixel format for GIF: one palette index per pixel.
  // The indices and the palette.
  const std::size_t n = wuffs_base__pixel_config__pixbuf_len(&ic.pixcfg);
  if (state_->pixels.size() < n) state_->pixels.resize(n);
  const std::size_t work_len = wuffs_gif__decoder__workbuf_len(dec).max_incl;
  if (state_->work.size() < work_len) state_->work.resize(work_len);
  wuffs_base__pixel_buffer pb{};
  s = wuffs_base__pixel_buffer__set_from_slice(&pb, &ic.pixcfg,
                                               wuffs_base__make_slice_u8(state_->pixels.data(), n));
  if (!wuffs_base__status__is_ok(&s)) return error = wuffs_base__status__message(&s), -1;
  int frames = 0;
  for (;;) {
    wuffs_base__frame_config fc{};
    s = wuffs_gif__decoder__decode_frame_config(dec, &fc, &src);
    if (s.repr == wuffs_base__note__end_of_data) return frames;
    if (!wuffs_base__status__is_ok(&s)) return error = wuffs_base__status__message(&s), -1;
    s = wuffs_gif__decoder__decode_frame(dec, &pb, &src, WUFFS_BASE__PIXEL_BLEND__SRC,
                                         wuffs_base__make_slice_u8(state_->work.data(), work_len),
                                         nullptr);
    if (s.repr == wuffs_base__note__end_of_data) return frames;
    if (!wuffs_base__status__is_ok(&s)) return error = wuffs_base__status__message(&s), -1;
    ++frames;
  }
}

}  // namespace bench
