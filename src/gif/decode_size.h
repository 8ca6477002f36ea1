// What a decoder would make of a file, as the walk finds it: the canvas
// (the logical screen grown to hold every frame, left + width and top +
// height), the frames, and frames x canvas, the pixels of a decoder that
// draws every frame on the canvas; and the first limit the file goes over,
// where the running figure first passes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gif/check_options.h"

enum class LimitName : std::uint8_t { width, height, pixels, frames, total_pixels };

// "width", "height", "pixels", "frames", "total_pixels".
std::string_view limit_words(LimitName name);

struct LimitPassed {
  LimitName name = LimitName::width;
  std::uint64_t max = 0, found = 0;
  std::uint64_t offset = 0;  // of the logical screen or the image descriptor
};

class DecodeSize {
 public:
  explicit DecodeSize(const CheckOptions& o) : o_(o) {}

  // The logical screen descriptor, at `offset`: the count starts afresh.
  std::optional<LimitPassed> screen(std::uint16_t width, std::uint16_t height,
                                    std::uint64_t offset);
  // An image descriptor, at `offset`.
  std::optional<LimitPassed> frame(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                                   std::uint16_t height, std::uint64_t offset);

  std::uint64_t frames() const { return frames_; }
  std::uint64_t canvas_width() const { return width_; }
  std::uint64_t canvas_height() const { return height_; }
  // frames x width x height, at most 2^63 - 1.
  std::uint64_t total_pixels() const;

 private:
  std::optional<LimitPassed> passed(std::uint64_t offset) const;

  const CheckOptions& o_;
  std::uint64_t width_ = 0, height_ = 0, frames_ = 0;
};
