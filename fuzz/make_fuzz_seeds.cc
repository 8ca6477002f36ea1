// make_fuzz_seeds OUTDIR [GIFDIR]: writes the seed corpus of the fuzz
// targets, OUTDIR/check_file/, OUTDIR/options_wildcard/ and
// OUTDIR/lzw_check/: small GIF files that reach every stage and every
// failure, each under a few sets of switches; command lines and wildcard
// cases that touch every option letter and rule; code streams of every
// minimum code size, with their own pixel count and one off. The *.gif files
// of GIFDIR, read where they are, join the first set under the switches that
// change most (they serve as they are, with every switch off, straight from
// GIFDIR), and their images' code streams the last.
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "check_file_input.h"
#include "gifgen/gif_builder.h"
#include "gifgen/lzw.h"
#include "lzw_check_input.h"
#include "reference/plain_reading.h"

namespace {

using gifgen::GifBuilder;
using gifgen::ImageSpec;
namespace in = fuzz_input;

// One corpus file in the making. Most producers below fill bytes with a complete fuzz input, but
// gif_files() returns bare GIF data that check_file_seeds() still has to wrap with in::encode.
struct Seed {
  // Becomes the file name inside the target's directory, so it has to be unique there: of two
  // seeds with one name, just the later survives write_seeds().
  std::string name;
  std::string bytes;
};

std::string header_and_table(std::string_view signature = "GIF89a") {
  return GifBuilder{}.header(signature, 4, 3, gifgen::screen_flags(true, 1)).color_table(2).data;
}

std::vector<Seed> gif_files() {
  const std::string start = header_and_table();
  const ImageSpec pixel;
  std::vector<Seed> files = {
      {"minimal", gifgen::minimal_gif()},
      {"picture", gifgen::picture_gif(9, 7)},
      {"interlaced", gifgen::picture_gif(9, 7, 1, true)},
      {"gif87a", gifgen::picture_gif(5, 5, 1, false, {.signature = "GIF87a"})},
      {"animation", gifgen::picture_gif(6, 4, 3, false, {.local_tables = true})},
      {"extensions", GifBuilder{}
                         .raw(start)
                         .comment("made for fuzzing")
                         .graphic_control(5, 1)
                         .loop(2)
                         .extension(0x01, {"plain text", ""})
                         .image(pixel)
                         .trailer()
                         .data},
      {"giflite",
       GifBuilder{}.raw(start).application("GIFLITE1", "000", "x").image(pixel).trailer().data},
      {"giflite_after_other", GifBuilder{}
                                  .raw(start)
                                  .graphic_control()
                                  .application("GIFLITE0", "000", "")
                                  .image(pixel)
                                  .trailer()
                                  .data},
      {"table_ends_in_bang", GifBuilder{}
                                 .header("GIF89a", 1, 1, gifgen::screen_flags(true, 1))
                                 .raw(std::string("\0\0\0\0\0\x21", 6))
                                 .raw("\xFF\x0BGIFLITE")
                                 .trailer()
                                 .data},
      {"local_table",
       GifBuilder{}.raw(start).image({.packed = gifgen::image_flags(true, 8)}).trailer().data},
      {"size_bits_no_table", GifBuilder{}.raw(start).image({.packed = 7}).trailer().data},
      {"trailing_zeros", gifgen::minimal_gif() + std::string(3, '\0')},
      {"trailing_semicolon", gifgen::minimal_gif() + std::string(";\0", 2)},
      {"two_trailers", gifgen::minimal_gif() + ";"},
      {"stray_before_image", GifBuilder{}.raw(start).byte(0x00).image(pixel).trailer().data},
      {"stray_before_trailer", GifBuilder{}.raw(start).image(pixel).byte(0x00).trailer().data},
      {"stray_then_extension", GifBuilder{}.raw(start).byte(0x01).comment("c").trailer().data},
      {"no_trailer", GifBuilder{}.raw(start).image(pixel).data},
      {"code_size_1", GifBuilder{}
                          .raw(start)
                          .image({.min_code_size = 1, .data = std::string("\x01\x00", 2)})
                          .trailer()
                          .data},
      {"code_size_9", GifBuilder{}
                          .raw(start)
                          .image({.min_code_size = 9, .data = std::string("\x01\x00", 2)})
                          .trailer()
                          .data},
      {"reserved_bits", GifBuilder{}.raw(start).image({.packed = 0x18}).trailer().data},
      {"sorted_screen", GifBuilder{}
                            .header("GIF89a", 1, 1, gifgen::screen_flags(true, 1, 8, true))
                            .color_table(2)
                            .trailer()
                            .data},
      {"aspect", GifBuilder{}.header("GIF89a", 1, 1, 0, 0, 49).trailer().data},
      {"not_a_gif", "GIF90a" + std::string(10, '\0')},
      {"wide", GifBuilder{}.header("GIF89a", 40000, 65535).trailer().data},
      {"no_semicolon", GifBuilder{}.header("GIF89a", 2, 2).raw("\0\0\0").data},
      {"empty", ""},
  };
  // A file cut at every length teaches the fuzzer each end-of-file path.
  const std::string multi = gifgen::picture_gif(4, 4, 2);
  for (std::size_t n = 6; n < multi.size(); n += 7)
    files.push_back({"cut_" + std::to_string(n), multi.substr(0, n)});
  return files;
}

// One way of running a GIF through the check, combined with each file of gif_files(). The name is
// appended to the file's, as in "minimal-trim".
struct Setting {
  const char* name;
  std::uint8_t switches;
  // Bits saying which fields of minimums count as given; a value there without its bit would not
  // be marked as present. The stretched seeds pass in::stretch in this same argument.
  std::uint8_t given;
  in::Minimums minimums;
};

const Setting settings[] = {
    {"plain", 0, 0, {}},
    {"log", in::log, 0, {}},
    {"trim", in::trim | in::log, 0, {}},
    {"giflite", in::giflite_check | in::log, 0, {}},
    {"relaxed_giflite", in::giflite_check | in::relaxed, in::min_width, {.width = 640}},
    {"unchecked", in::skip_integrity | in::trim | in::giflite_check, 0, {}},
    {"quiet_mono", in::quiet | in::mono | in::log, 0, {}},
    {"minimums",
     in::log,
     in::min_width | in::min_height | in::min_colors | in::min_size | in::min_year,
     {.width = 640, .height = 480, .colors = 256, .size = 100000, .year = 2100}},
    {"relaxed_minimums",
     in::relaxed | in::log,
     in::min_colors | in::min_size | in::min_year,
     {.colors = 16, .size = 4294967295u, .year = 93}},
};

// Files stretched past the read buffer by sub-blocks put into a run of
// them, so the stretch keeps the structure whole.
std::vector<Seed> stretched_seeds() {
  const std::string start = header_and_table();  // 19 bytes
  const std::string image_then_mark = GifBuilder{}
                                          .raw(start)
                                          .image(ImageSpec{})  // its sub-blocks from offset 30
                                          .application("GIFLITE1", "000", "")
                                          .trailer()
                                          .data;
  const std::string comment = GifBuilder{}.raw(start).comment("c").trailer().data;  // from 21
  struct Case {
    const char* name;
    std::uint8_t switches;
    std::string file;
    in::Stretch stretch;
  };
  const std::vector<Case> cases = {
      {"stretched_image_zeros_giflite",
       in::giflite_check | in::log,
       image_then_mark,
       {30, 1100, 0x00}},
      {"stretched_image_bangs_giflite", in::giflite_check, image_then_mark, {30, 1100, 0x21}},
      {"stretched_image_semicolons_trim",
       in::trim | in::log,
       image_then_mark + "\0\0",
       {30, 1100, 0x3B}},
      {"stretched_image_commas", 0, image_then_mark, {30, 2100, 0x2C}},
      {"stretched_comment_trim", in::trim, comment + std::string(5, '\x01'), {21, 3000, 0xFF}},
      {"stretched_comment_giflite", in::giflite_check | in::relaxed, comment, {21, 1500, 0x00}},
  };
  std::vector<Seed> seeds;
  for (const Case& c : cases)
    seeds.push_back({c.name, in::encode(c.switches, in::stretch, {}, c.file, c.stretch)});
  return seeds;
}

std::vector<Seed> check_file_seeds(const std::string& gif_dir) {
  std::vector<Seed> seeds = stretched_seeds();
  for (const Seed& f : gif_files())
    for (const Setting& s : settings)
      seeds.push_back(
          {f.name + "-" + s.name, in::encode(s.switches, s.given, s.minimums, f.bytes)});
  if (gif_dir.empty()) return seeds;
  for (const auto& entry : std::filesystem::directory_iterator(gif_dir)) {
    if (entry.path().extension() != ".gif" || !entry.is_regular_file()) continue;
    std::ifstream in_file(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in_file), {}};
    for (const Setting& s : settings) {
      const std::string_view name = s.name;
      if (name == "trim" || name == "giflite" || name == "unchecked")
        seeds.push_back({entry.path().stem().string() + "-" + s.name,
                         in::encode(s.switches, s.given, s.minimums, bytes)});
    }
  }
  return seeds;
}

// The NUL goes between pieces and not after the last, so an empty last piece still shows: {"*",
// ""} gives the two bytes '*' and NUL, while {"*"} would give '*' alone.
std::string nul_joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out.push_back('\0');
    out += pieces[i];
  }
  return out;
}

std::vector<Seed> options_wildcard_seeds() {
  const std::vector<std::vector<std::string>> lines = {
      {"x.gif", "/w640", "/h480", "/c256", "/s-1", "/y93", "/lgif.log"},
      {"*.gif", "/g", "/i", "/m", "/q", "/r", "/t"},
      {"*.GIF", "/W640", "/w640h480", "/qr", "/xq", "/-q", "//q", "/xy"},
      {"/tmp/x.gif", "/", "/x", "/w", "/wabc", "/w640x", "/w-1", "/w70000"},
      {"a?.gif", "a.gif", "/y", "/y1899", "/y2001", "/y65535", "/l", "not-an-option"},
      {"*.???", "x.b", "/s+12", "/s 7", "/c\t-3"},
      {"*.", "readme"},
      {"name.", "name.txt"},
      {"a*b*c*d", "aXbYcZd"},
      {"*.*", "README"},
      {"????????.???", "SUNSET.GIF"},
      {"*", ""},
      {"s?nset.gif", "Sunset.gif"},
      // Names from outside: UTF-8 that stays, and bytes and characters that
      // steer a terminal or split a line.
      {"caf\xc3\xa9\xf0\x9f\x98\x80.gif",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xae"
       "c\xc2\x9b"
       "d\x9b"
       "e\xc0\xaf"
       "f\xed\xa0\x80"},
  };
  std::vector<Seed> seeds;
  int n = 0;
  for (const auto& line : lines) seeds.push_back({"line_" + std::to_string(n++), nul_joined(line)});
  return seeds;
}

// Pixels of `colors` values: runs and ramps, so that long table strings
// and the table's filling both come up.
std::string seed_pixels(std::size_t count, int colors, unsigned salt) {
  std::string pixels;
  // The sequence depends on salt alone, so each run writes the same seeds. Unsigned arithmetic
  // wraps, which the step below relies on.
  std::uint32_t state = salt * 2654435761u + 1;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    // Of every 21 pixels the first 7 are noise and the other 14 a ramp that rises by one each 5
    // pixels: pixels 7 to 9 are 1, 10 to 14 are 2. Noise comes from the upper half of state
    // because the low bits cycle quickly; with 4 colours, state itself would repeat every 4 steps.
    const unsigned value = (i / 7) % 3 == 0 ? (state >> 16) : unsigned(i / 5);
    pixels.push_back(static_cast<char>(value % unsigned(colors)));
  }
  return pixels;
}

std::vector<Seed> lzw_check_seeds(const std::string& gif_dir) {
  std::vector<Seed> seeds;
  for (int bits = 2; bits <= 8; ++bits) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{300}, std::size_t{9000}}) {
      const std::string codes =
          gifgen::lzw_encode(bits, seed_pixels(count, 1 << bits, unsigned(bits)));
      const std::string name = "encoded_" + std::to_string(bits) + "_" + std::to_string(count);
      for (const int delta : {0, 1, -1})
        seeds.push_back({name + "_" + std::to_string(delta + 1),
                         lzw_input::encode(bits, delta, count + bits, codes)});
    }
  }
  if (gif_dir.empty()) return seeds;
  for (const auto& entry : std::filesystem::directory_iterator(gif_dir)) {
    if (entry.path().extension() != ".gif" || !entry.is_regular_file()) continue;
    std::ifstream in_file(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in_file), {}};
    reference::Walk walk;
    reference::check(bytes, false, false, &walk);
    for (std::size_t i = 0; i < walk.images.size() && i < 3; ++i) {
      std::string codes;
      for (std::size_t p = walk.images[i].sub_blocks; p < bytes.size() && bytes[p] != 0;) {
        const std::size_t length = static_cast<unsigned char>(bytes[p]);
        codes += bytes.substr(p + 1, length);
        p += 1 + length;
      }
      if (codes.size() > 65536 - lzw_input::header_size) continue;  // the fuzzer's -max_len
      seeds.push_back({entry.path().stem().string() + "-" + std::to_string(i + 1),
                       lzw_input::encode(walk.images[i].min_code_size, 0, i, codes)});
    }
  }
  return seeds;
}

void write_seeds(const std::string& dir, const std::vector<Seed>& seeds) {
  // The result is ignored because the directory may already exist; if it could not be made,
  // opening the first seed fails and throws below. Old files that share no name with a new seed
  // stay.
  mkdir(dir.c_str(), 0755);
  for (const Seed& s : seeds) {
    std::ofstream out(dir + "/" + s.name, std::ios::binary | std::ios::trunc);
    out.write(s.bytes.data(), std::streamsize(s.bytes.size()));
    // A failed open is caught here too, as the stream stays in its failed state through the write.
    if (!out) throw std::runtime_error("cannot write " + dir + "/" + s.name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: make_fuzz_seeds OUTDIR [GIFDIR]\n");
    return 2;
  }
  try {
    const std::string out = argv[1];
    // mkdir makes a single level, so this must come before write_seeds() creates the
    // subdirectories, and the parent of OUTDIR must exist.
    mkdir(out.c_str(), 0755);
    // Each set is built in full before its directory is touched, but an exception in a later set
    // leaves the earlier ones written.
    write_seeds(out + "/check_file", check_file_seeds(argc == 3 ? argv[2] : ""));
    write_seeds(out + "/options_wildcard", options_wildcard_seeds());
    write_seeds(out + "/lzw_check", lzw_check_seeds(argc == 3 ? argv[2] : ""));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
