// The files the performance runs read: large GIFs that load one stage of the
// check each, and a collection of small and medium real pictures. Every byte
// follows from the arguments, so two runs make the same files.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// A GIF89a of at least `size` bytes: a 256-colour screen, then copies of one
// real LZW-coded 512x512 noise image (a graphic control extension before
// each, a local table on every eighth), each copy's code stream cut into
// sub-blocks whose lengths are drawn from min_len..max_len, and the trailer.
// Returns the file's size.
std::uint64_t write_image_run_gif(const std::string& path, std::uint64_t size, int min_len,
                                  int max_len);

// A GIF89a of at least `size` bytes with no byte 0x21 anywhere, so a scan for
// an extension introducer reads it all: images of full 255-byte sub-blocks
// whose data bytes avoid 0x21. It walks as a valid file; its pixels are not
// meant to decode. Returns the file's size.
std::uint64_t write_no_introducer_gif(const std::string& path, std::uint64_t size);

// A small real picture followed by `excess` zero bytes after its trailer,
// left as a hole where the file system allows. Returns the file's size.
std::uint64_t write_trailing_zeros_gif(const std::string& path, std::uint64_t excess);

// A small real picture and, after its trailer, a Java archive of `excess`
// bytes (its first entry's header, then bytes of noise as compressed data
// has them): the upload a gate's scan of the bytes after the trailer reads
// through. Returns the file's size.
std::uint64_t write_gifar(const std::string& path, std::uint64_t excess);

enum class Frames { noise, gradients };

// A 256-colour animation in memory: `frames` width x height frames at the
// origin, each LZW-coded in 255-byte sub-blocks with a graphic control
// extension before it. Noise draws every pixel anew; gradients are smooth
// diagonal ramps that move on from frame to frame. Encoded on every core.
std::string animation_gif(Frames kind, unsigned width, unsigned height, int frames);

struct CollectionSummary {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t smallest = 0, largest = 0;
  std::uint64_t animated = 0, with_excess = 0;
};

// `count` real pictures named picNNNNN.gif in `dir` (which must exist), 1 KB
// to 200 KB: single images and animations, 4 to 8 colour bits, some
// interlaced, some with local tables, comments or excess bytes after the
// trailer. Modification times are fixed. Uses every core for the encoding.
CollectionSummary write_collection(const std::string& dir, int count);

// A 64-bit digest of a file's bytes (its size included); 0 when it cannot be
// read.
std::uint64_t file_digest(const std::string& path);

}  // namespace bench
