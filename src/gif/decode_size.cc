#include "gif/decode_size.h"

#include <algorithm>

namespace {

constexpr std::uint64_t most = (std::uint64_t{1} << 63) - 1;

}  // namespace

std::string_view limit_words(LimitName name) {
  switch (name) {
    case LimitName::width: return "width";
    case LimitName::height: return "height";
    case LimitName::pixels: return "pixels";
    case LimitName::frames: return "frames";
    case LimitName::total_pixels: return "total_pixels";
  }
  return "";
}

std::uint64_t DecodeSize::total_pixels() const {
  // width and height are at most 2 x 65535: their product fits, and only
  // the frames can take the total past 2^63 - 1.
  const std::uint64_t canvas = width_ * height_;
  if (canvas == 0 || frames_ == 0) return 0;
  return frames_ > most / canvas ? most : frames_ * canvas;
}

// In the order the limits are named, the first one passed.
std::optional<LimitPassed> DecodeSize::passed(std::uint64_t offset) const {
  const struct {
    LimitName name;
    std::uint64_t max, found;
  } figures[] = {
      {LimitName::width, o_.max_width, width_},
      {LimitName::height, o_.max_height, height_},
      {LimitName::pixels, o_.max_pixels, width_ * height_},
      {LimitName::frames, o_.max_frames, frames_},
      {LimitName::total_pixels, o_.max_total_pixels, total_pixels()},
  };
  for (const auto& f : figures)
    if (f.max != 0 && f.found > f.max) return LimitPassed{f.name, f.max, f.found, offset};
  return std::nullopt;
}

std::optional<LimitPassed> DecodeSize::screen(std::uint16_t width, std::uint16_t height,
                                              std::uint64_t offset) {
  width_ = width;
  height_ = height;
  frames_ = 0;
  return passed(offset);
}

std::optional<LimitPassed> DecodeSize::frame(std::uint16_t left, std::uint16_t top,
                                             std::uint16_t width, std::uint16_t height,
                                             std::uint64_t offset) {
  ++frames_;
  width_ = std::max<std::uint64_t>(width_, std::uint64_t{left} + width);
  height_ = std::max<std::uint64_t>(height_, std::uint64_t{top} + height);
  return passed(offset);
}
