// An independent decoder's reading of a GIF in memory: giflib (the
// distribution's libgif-dev) decodes every frame, one call for all of a
// frame's pixels, and says for each image whether its data decoded. Built
// only where giflib is found; it is an oracle for the tests and a yardstick
// for the benchmark, never part of the program.
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace reference {

struct GiflibReading {
  // One entry per image reached: 0 when its pixels decoded, else giflib's
  // error (D_GIF_ERR_...). giflib cannot read on after an error.
  std::vector<int> images;
  int error = 0;  // where it stopped short of the trailer: the error, else 0
};

namespace giflib_detail {

struct Source {
  const std::uint8_t* p;
  std::size_t left;
};

inline int read(GifFileType* gif, GifByteType* to, int n) {
  auto* s = static_cast<Source*>(gif->UserData);
  const std::size_t take = std::min(s->left, static_cast<std::size_t>(std::max(n, 0)));
  std::memcpy(to, s->p, take);
  s->p += take;
  s->left -= take;
  return static_cast<int>(take);
}

}  // namespace giflib_detail

// `pixels` is reused from call to call, so that a benchmark's timing holds
// no allocation but the library's own.
inline GiflibReading giflib_read(const std::uint8_t* bytes, std::size_t size,
                                 std::vector<GifPixelType>& pixels) {
  GiflibReading r;
  giflib_detail::Source source{bytes, size};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, giflib_detail::read, &error);
  if (gif == nullptr) {
    r.error = error;
    return r;
  }
  for (bool more = true; more;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      r.error = gif->Error;
      break;
    }
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE: {
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
          r.error = gif->Error;
          more = false;
          break;
        }
        const int width = gif->Image.Width, height = gif->Image.Height;
        int status = GIF_OK;
        if (width == 0 || height == 0) {
          // A frame without pixels has no code to decode, but giflib's
          // DGifGetLine refuses one of some width and no height: its data
          // is passed over as giflib passes over the rest of a frame's.
          int code_size = 0;
          GifByteType* block = nullptr;
          status = DGifGetCode(gif, &code_size, &block);
          while (status == GIF_OK && block != nullptr) status = DGifGetCodeNext(gif, &block);
        } else {
          // Row by row, so that no count overflows giflib's int.
          if (pixels.size() < std::size_t(width)) pixels.resize(std::size_t(width));
          for (int y = 0; y < height && status == GIF_OK; ++y)
            status = DGifGetLine(gif, pixels.data(), width);
        }
        r.images.push_back(status == GIF_OK ? 0 : gif->Error);
        if (status != GIF_OK) {
          r.error = gif->Error;
          more = false;
        }
        break;
      }
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        int status = DGifGetExtension(gif, &code, &block);
        while (status == GIF_OK && block != nullptr) status = DGifGetExtensionNext(gif, &block);
        if (status != GIF_OK) {
          r.error = gif->Error;
          more = false;
        }
        break;
      }
      case TERMINATE_RECORD_TYPE: more = false; break;
      default:
        r.error = D_GIF_ERR_WRONG_RECORD;
        more = false;
        break;
    }
  }
  DGifCloseFile(gif, &error);
  return r;
}

inline GiflibReading giflib_read(std::string_view file) {
  std::vector<GifPixelType> pixels;
  return giflib_read(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), pixels);
}

}  // namespace reference
