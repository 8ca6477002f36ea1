// make_samples OUTDIR: writes the sample GIFs that show a newcomer what the
// program reports. The bytes and modification times are fixed so that the
// report on them is the same on every machine.
#include <fcntl.h>  // AT_FDCWD
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gifgen/gif_builder.h"

namespace {

using gifgen::GifBuilder;
using gifgen::ImageSpec;

// Draws a handful of GIFs in memory and writes each one to the output directory under a fixed name
// and date. Each sample comes from a function that returns the whole file as a string, and
// kSamples pairs that function with its name and date. main walks that table and hands each result
// to write_sample, which stores the bytes first and sets the date last. The sunset, rainbow and
// weave pictures build a colour table from ramps and then a string of one colour index per pixel,
// so the order and size of the ramps decide what the index formulas mean, and the two must change
// together.
struct Rgb {
  int red, green, blue;
};

// Integer arithmetic throughout, so that no floating-point library can
// change a byte of a sample.
int isqrt(int n) {
  // Counts up until the next square would pass n, so the result is rounded down: 50 gives 7. Zero
  // or a negative n gives 0.
  int root = 0;
  while ((root + 1) * (root + 1) <= n) ++root;
  return root;
}

int distance(int dx, int dy) { return isqrt(dx * dx + dy * dy); }

// `count` colours from `from` to `to`, both included.
void append_ramp(std::string& table, Rgb from, Rgb to, int count) {
  const int steps = count > 1 ? count - 1 : 1;
  const auto channel = [steps](int a, int b, int i) {
    return static_cast<char>(a + (b - a) * i / steps);
  };
  for (int i = 0; i < count; ++i)
    table += {channel(from.red, to.red, i), channel(from.green, to.green, i),
              channel(from.blue, to.blue, i)};
}

// A still GIF87a picture: sky, sun and sea in a 256-colour global table.
std::string sunset() {
  constexpr int kWidth = 240, kHeight = 150, kHorizon = 93;
  // First index of each range in the table below: sky 0 to 127 in two ramps, sun 128 to 159, sea
  // 160 to 255. The ramp counts must keep to these bounds.
  constexpr int kSky = 0, kSun = 128, kSea = 160;
  std::string table;
  append_ramp(table, {24, 12, 70}, {190, 60, 100}, 64);
  append_ramp(table, {196, 64, 98}, {255, 176, 64}, 64);
  append_ramp(table, {255, 200, 90}, {255, 250, 215}, 32);
  append_ramp(table, {190, 96, 80}, {8, 16, 48}, 96);

  constexpr int kSunX = kWidth / 2, kSunY = kHorizon - 12, kSunRadius = 26;
  std::string pixels;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      int index;
      const int from_sun = distance(x - kSunX, y - kSunY);
      if (y < kHorizon && from_sun < kSunRadius) {
        // Lightest at the centre, index 159, falling to 130 at distance 25, the last one inside
        // the disc.
        index = kSun + 31 - from_sun * 31 / kSunRadius;
      } else if (y < kHorizon) {
        // The last sky row is 92, and 92 * 128 / 93 = 126 stays below the sun's range.
        index = kSky + y * 128 / kHorizon;
      } else {
        const int depth = y - kHorizon;
        // The reflection's half-width shrinks from 26 at the horizon to 7 in the bottom row. The
        // test below breaks it into cells 7 pixels wide whose pattern shifts every two rows.
        const int glitter = kSunRadius * (80 - depth) / 80;
        const bool reflection = std::abs(x - kSunX) < glitter && (depth / 2 + x / 7) % 3 == 0;
        // The bottom row has depth 56, so the largest index is 160 + 56 * 96 / 57 = 254, still
        // within the table.
        index = reflection ? kSun + 8 : kSea + depth * 96 / (kHeight - kHorizon);
      }
      pixels.push_back(static_cast<char>(index));
    }

  return GifBuilder{}
      .header("GIF87a", kWidth, kHeight, gifgen::screen_flags(true, 8, 8))
      .color_table(table)
      .image({.width = kWidth, .height = kHeight, .min_code_size = 8, .pixels = pixels})
      .trailer()
      .data;
}

// An animated GIF89a: a rainbow whose colours move on one band each frame,
// every frame with its own local table.
std::string rainbow() {
  constexpr int kWidth = 120, kHeight = 64, kFrames = 7;
  const std::vector<Rgb> bands = {{228, 3, 3},  {255, 140, 0}, {255, 237, 0}, {0, 128, 38},
                                  {0, 77, 255}, {117, 7, 135}, {180, 90, 200}};
  const Rgb sky{135, 200, 235};
  const auto table_for = [&](int frame) {
    std::string table;
    append_ramp(table, sky, sky, 1);
    for (int band = 0; band < kFrames; ++band) {
      const Rgb c = bands[static_cast<std::size_t>((band + frame) % kFrames)];
      append_ramp(table, c, c, 1);
    }
    return table;
  };

  std::string pixels;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int from_centre = distance(x - kWidth / 2, y - (kHeight + 4)) - 28;
      const int band = from_centre < 0 ? -1 : from_centre / 5;
      pixels.push_back(
          static_cast<char>(band >= 0 && band < kFrames ? kFrames - band : 0));  // red outside
    }

  GifBuilder gif;
  gif.header("GIF89a", kWidth, kHeight, gifgen::screen_flags(true, 3, 8)).color_table(table_for(0));
  gif.loop(0).comment("A rainbow in seven frames, each with its own colour table.");
  for (int frame = 0; frame < kFrames; ++frame) {
    gif.graphic_control(15, -1, 1);
    gif.image({.width = kWidth,
               .height = kHeight,
               .packed = gifgen::image_flags(true, 3),
               .local_table = table_for(frame),
               .min_code_size = 3,
               .pixels = pixels});
  }
  return gif.trailer().data;
}

// An interlaced picture: strands that go over and under each other.
std::string weave() {
  constexpr int kSize = 96, kStrand = 12;
  std::string table;
  append_ramp(table, {40, 30, 20}, {40, 30, 20}, 1);      // the gaps
  append_ramp(table, {120, 30, 30}, {230, 120, 90}, 7);   // across
  append_ramp(table, {30, 60, 120}, {130, 190, 240}, 8);  // down

  std::string pixels;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const int across = y % kStrand, down = x % kStrand;
      const bool gap_across = across == 0 || across == kStrand - 1;
      const bool gap_down = down == 0 || down == kStrand - 1;
      const bool across_on_top = (x / kStrand + y / kStrand) % 2 == 0;
      int index;
      if (gap_across && gap_down)
        index = 0;
      else if (gap_down || (!gap_across && across_on_top))
        index = 1 + std::min(across, kStrand - 1 - across);
      else
        index = 8 + std::min(down, kStrand - 1 - down) + (y / kStrand) % 2;
      pixels.push_back(static_cast<char>(index));
    }

  return GifBuilder{}
      .header("GIF89a", kSize, kSize, gifgen::screen_flags(true, 4, 8))
      .color_table(table)
      .image({.width = kSize,
              .height = kSize,
              .packed = gifgen::image_flags(false, 1, true),
              .min_code_size = 4,
              .pixels = gifgen::interlace_rows(pixels, kSize, kSize)})
      .trailer()
      .data;
}

// A valid picture followed by the zero bytes that fill a transfer's last
// 128-byte block.
std::string padded() {
  std::string gif = gifgen::picture_gif(48, 32, 1, false, {.color_bits = 3});
  // Adds between 1 and 128 zeros: 300 bytes get 84, while a size that is already a multiple of 128
  // gets a whole further block.
  gif.append(128 - gif.size() % 128, '\0');
  return gif;
}

// A picture whose file ends halfway through its image data.
std::string broken() {
  GifBuilder gif;
  gif.header("GIF89a", 64, 48, gifgen::screen_flags(true, 4, 4)).color_table(16);
  const std::size_t image_start = gif.size();
  gif.image({.width = 64,
             .height = 48,
             .min_code_size = 4,
             .pixels = gifgen::picture_pixels(64, 48, 0, 16)});
  const std::size_t data_start = image_start + 10 + 1;  // descriptor, code size
  return gif.truncate(data_start + (gif.size() - data_start) / 2).data;
}

struct Sample {
  const char* name;
  std::string (*make)();
  int year, month, day;  // modification date, at noon UTC
};

const Sample kSamples[] = {
    {"sunset.gif", sunset, 1991, 7, 14},  {"weave.gif", weave, 1994, 3, 2},
    {"padded.gif", padded, 1996, 11, 23}, {"rainbow.gif", rainbow, 2003, 6, 21},
    {"broken.gif", broken, 2007, 2, 11},  {"small.gif", gifgen::minimal_gif, 2012, 9, 30},
};

std::time_t noon_utc(int year, int month, int day) {
  using namespace std::chrono;
  const sys_days date{std::chrono::year{year} / month / day};
  return static_cast<std::time_t>(duration_cast<seconds>(date.time_since_epoch()).count()) +
         12 * 3600;
}

bool write_sample(const std::filesystem::path& path, const std::string& bytes,
                  std::time_t modified) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return false;
  }
  struct timespec times[2] = {};
  times[0].tv_sec = times[1].tv_sec = modified;
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_samples OUTDIR\n");
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  try {
    std::filesystem::create_directories(directory);
    for (const Sample& sample : kSamples) {
      const std::filesystem::path path = directory / sample.name;
      if (!write_sample(path, sample.make(), noon_utc(sample.year, sample.month, sample.day))) {
        std::fprintf(stderr, "make_samples: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_samples: %s\n", error.what());
    return 1;
  }
  std::printf("make_samples: %zu sample GIFs in %s\n", std::size(kSamples), directory.c_str());
  return 0;
}
