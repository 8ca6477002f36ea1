// The image data check beside a real decoder: on real GIF files, and on
// variants of them damaged only inside their image data, an image the check
// finds damaged must be one giflib fails to decode, and the other way round.
// The two may differ only where the check is the stricter by design: see
// Leniency below.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gif/lzw_check.h"
#include "harness/fixture.h"
#include "reference/plain_lzw.h"
#include "reference/plain_reading.h"

#ifdef PICTOLL_HAVE_GIFLIB
#include "reference/giflib_reading.h"
#endif

namespace {

std::vector<std::string> gif_files() {
  std::vector<std::string> folders = {bundled_gif_dir()};
  if (!corpus_dir().empty()) folders.push_back(corpus_dir());
  std::map<std::string, std::string> by_name;  // the corpus holds the bundled files too
  for (const std::string& folder : folders) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".gif")
        by_name[name] = folder + "/" + name;
    }
    ::closedir(dir);
  }
  std::vector<std::string> paths;
  for (const auto& [name, path] : by_name) paths.push_back(path);
  return paths;
}

struct Variant {
  std::string what;
  std::string bytes;
};

// The payload bytes of the sub-blocks from `at`: their offsets, in order.
std::vector<std::uint64_t> payload_offsets(const std::string& file, std::uint64_t at) {
  std::vector<std::uint64_t> out;
  while (at < file.size() && file[at] != 0) {
    const unsigned length = static_cast<unsigned char>(file[at++]);
    for (unsigned i = 0; i < length && at < file.size(); ++i) out.push_back(at++);
  }
  return out;
}

// Each image's data damaged as files are found damaged: a byte changed, the
// data cut short and closed (the sub-block that holds the cut shortened, the
// terminator and the trailer after it), the frame one row taller or shorter.
std::vector<Variant> variants(const std::string& file,
                              const std::vector<reference::ImageData>& images) {
  std::vector<Variant> out;
  // Of a long animation the first, the last and two between: every variant
  // is decoded whole, and more frames would only repeat the same cases.
  const std::size_t count = images.size();
  const std::set<std::size_t> chosen = {0, count / 3, 2 * count / 3, count - 1};
  for (const std::size_t i : chosen) {
    const std::string image = "image " + std::to_string(i + 1) + ": ";
    const std::vector<std::uint64_t> data = payload_offsets(file, images[i].sub_blocks);
    const std::size_t n = data.size();
    if (n == 0) continue;
    // Near the start, where a change meets the first codes, and spread over the rest.
    std::set<std::size_t> places = {0, 1, 2, n / 3, n / 2, n >= 2 ? n - 2 : 0, n - 1};
    for (const std::size_t k : places) {
      if (k >= n) continue;
      for (const int change : {0xFF, 0x01, 0x80}) {
        std::string v = file;
        v[data[k]] = static_cast<char>(static_cast<unsigned char>(v[data[k]]) ^ change);
        out.push_back(
            {image + "byte " + std::to_string(data[k]) + " ^ " + std::to_string(change), v});
      }
    }
    for (const std::size_t keep : std::set<std::size_t>{1, 2, n / 4, n / 2, n - 1}) {
      if (keep == 0 || keep >= n) continue;
      // The sub-block holding payload byte `keep - 1` ends after it.
      std::uint64_t length_byte = images[i].sub_blocks;
      std::size_t before = 0;
      for (;;) {
        const unsigned length = static_cast<unsigned char>(file[length_byte]);
        if (before + length >= keep) break;
        before += length;
        length_byte += 1 + length;
      }
      std::string v = file.substr(0, data[keep - 1] + 1);
      v[length_byte] = static_cast<char>(keep - before);
      v += std::string(1, '\0') + ";";
      out.push_back(
          {image + "cut after " + std::to_string(keep) + " of " + std::to_string(n) + " bytes", v});
    }
    const std::uint64_t descriptor = images[i].descriptor;
    for (const int delta : {1, -1}) {
      const int height = int(images[i].height) + delta;
      if (height < 0 || height > 0xFFFF) continue;
      std::string v = file;
      v[descriptor + 7] = static_cast<char>(height & 0xFF);
      v[descriptor + 8] = static_cast<char>(height >> 8);
      out.push_back({image + "height " + std::to_string(height), v});
    }
  }
  return out;
}

struct ImageVerdict {
  LzwResult result;
  bool past_free_slot = false;
};

// The check over each image of a file whose blocks the walk accepts.
std::vector<ImageVerdict> check_images(const std::string& file,
                                       const std::vector<reference::ImageData>& images) {
  static LzwCheck lzw;
  std::vector<ImageVerdict> out;
  for (const reference::ImageData& image : images) {
    ImageVerdict v;
    v.result = reference::check_sub_blocks(lzw, reinterpret_cast<const std::uint8_t*>(file.data()),
                                           image.sub_blocks, image.min_code_size,
                                           std::uint64_t(image.width) * image.height);
    const LzwResult plain =
        reference::plain_lzw(file, image.sub_blocks, image.min_code_size,
                             std::uint64_t(image.width) * image.height, &v.past_free_slot);
    EXPECT_EQ(plain.verdict, v.result.verdict);
    EXPECT_EQ(plain.offset, v.result.offset);
    out.push_back(v);
  }
  return out;
}

#ifdef PICTOLL_HAVE_GIFLIB

// Where giflib lets an image through that the check finds damaged: a code
// above the next free slot, when a previous code exists, is decoded as if
// it were that previous code's string and one more pixel (giflib's
// DGifDecompressLine traces from the last code when the code has no entry),
// so the frame gets pixels the encoder never wrote. Every other verdict
// agrees: a table code with no previous code, and the codes ending at the
// end code or at the end of the sub-blocks before the last pixel, are
// errors to giflib too (D_GIF_ERR_IMAGE_DEFECT, D_GIF_ERR_EOF_TOO_SOON).
// And giflib stops reading an image's codes at its last pixel, so what the
// check warns of (no end code, extra pixels) passes with it as with the
// check by default.
bool giflib_passes_by_leniency(const ImageVerdict& v) {
  return v.result.verdict == LzwVerdict::bad_code && v.past_free_slot;
}

TEST(LzwOracle, DamagedAsGiflibFindsThem) {
  const std::vector<std::string> paths = gif_files();
  ASSERT_FALSE(paths.empty());
  int files = 0, compared = 0, damaged = 0, lenient = 0, giflib_stopped = 0;
  std::map<std::string, int> verdicts;
  for (const std::string& path : paths) {
    const std::string original = read_file(path);
    reference::Walk walk;
    reference::check(original, false, false, &walk);
    if (walk.failure != Failure::none || walk.images.empty()) continue;
    ++files;
    std::vector<Variant> all = {{"as it is", original}};
    for (Variant& v : variants(original, walk.images)) all.push_back(std::move(v));
    for (const Variant& v : all) {
      reference::Walk w;
      reference::check(v.bytes, false, false, &w);
      if (w.failure != Failure::none) continue;  // the walk's to reject, not the check's
      const std::vector<ImageVerdict> ours = check_images(v.bytes, w.images);
      const reference::GiflibReading theirs = reference::giflib_read(v.bytes);
      if (theirs.images.size() < ours.size() &&
          (theirs.images.empty() || theirs.images.back() == 0))
        ++giflib_stopped;
      ++compared;
      bool any_damage = false;
      for (std::size_t i = 0; i < ours.size() && i < theirs.images.size(); ++i) {
        const bool we_fail = lzw_damaged(ours[i].result.verdict);
        const bool they_fail = theirs.images[i] != 0;
        any_damage |= we_fail;
        ++verdicts[std::string(we_fail ? "damaged" : "sound") +
                   (they_fail ? ", giflib fails" : ", giflib passes")];
        if (we_fail && !they_fail && giflib_passes_by_leniency(ours[i])) {
          ++lenient;
          break;  // the images after it are read from garbage pixels alike
        }
        EXPECT_EQ(we_fail, they_fail)
            << path << ", " << v.what << ", image " << i + 1 << ": the check says verdict "
            << int(ours[i].result.verdict) << " at " << ours[i].result.offset << ", giflib error "
            << theirs.images[i];
        if (they_fail) break;  // giflib reads no further
      }
      damaged += any_damage;
    }
  }
  std::printf(
      "%d files, %d variants the walk accepts, %d damaged by the rules; %d let through by giflib's "
      "leniency; %d where giflib stopped before an image for a reason of its own\n",
      files, compared, damaged, lenient, giflib_stopped);
  for (const auto& [what, count] : verdicts) std::printf("  images %s: %d\n", what.c_str(), count);
  EXPECT_GT(damaged, 0);
}

#else

TEST(LzwOracle, DamagedAsGiflibFindsThem) {
  GTEST_SKIP()
      << "giflib was not found when this was built (Debian: libgif-dev), so there is no decoder to compare with";
}

#endif

}  // namespace
