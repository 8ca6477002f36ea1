// Files made to try a gate that admits uploads: decompression bombs, bytes
// hidden after the trailer, script and markup where a decoder passes over
// bytes. For the tests and the benchmark alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gifgen/gif_builder.h"

namespace gifgen {

// The data sub-blocks (with their terminator) of `pixels` pixels of colour
// 0 at min code size 2, as an encoder that never clears writes them: 0,
// then each free slot in turn (the strings 00, 000, ...) until the table is
// full, then its longest string over and over, and a last code of the
// length left. Cheap for any size.
std::string constant_data(std::uint64_t pixels);

// A frame of colour 0 at left,top of width x height, its data sound.
ImageSpec constant_frame(unsigned left, unsigned top, unsigned width, unsigned height);

// A GIF89a screen of width x height with a global table of two colours.
GifBuilder two_colour_screen(unsigned width, unsigned height);

// A sound 1 x 1 picture.
std::string one_pixel_gif();

// `count` frames of width x height on a screen of that size.
std::string frames_gif(int count, unsigned width, unsigned height);
// The offset of the image descriptor of frame `n` (from 1) of frames_gif.
std::uint64_t frames_gif_descriptor(int n, unsigned width, unsigned height);

struct GateFixture {
  std::string name;  // a file name
  std::string bytes;
  std::string what;  // for a table
};
// One of each kind, as bench/RESULTS.md's table of the gate lists them; the GIFAR with
// `gifar_bytes` of archive after its trailer.
std::vector<GateFixture> gate_fixtures(std::uint64_t gifar_bytes);

}  // namespace gifgen
