// The image data check on any code stream (layout in lzw_check_input.h):
// the same verdict, offset and pixel count whether it is fed whole
// sub-blocks, pieces of random sizes or single bytes (each piece in a buffer
// of its own size, so a read past one is caught), the same as the plain
// reading of tests/reference/plain_lzw.h gives, and, where giflib is linked,
// damage where giflib finds damage (but for giflib's one leniency, see
// tests/reference/lzw_oracle_test.cc). With PICTOLL_FUZZ_SLOW_MS set (run.sh's
// replay), a check slower than that many milliseconds fails the input too.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gif/lzw_check.h"
#include "lzw_check_input.h"
#include "reference/plain_lzw.h"

#ifdef PICTOLL_HAVE_GIFLIB
#include "reference/giflib_reading.h"
#endif

namespace {

constexpr std::size_t kLead = 5;  // bytes standing for the file before the data
long slow_ms = -1;

[[noreturn]] void fail(const char* what, const LzwResult& got, const LzwResult& want) {
  std::fprintf(
      stderr,
      "fuzz_lzw_check: %s: got verdict %d at %llu after %llu pixels, expected %d at %llu after %llu\n",
      what, int(got.verdict), (unsigned long long)got.offset, (unsigned long long)got.pixels,
      int(want.verdict), (unsigned long long)want.offset, (unsigned long long)want.pixels);
  std::abort();
}

void expect_same(const LzwResult& got, const LzwResult& want, const char* what) {
  if (got.verdict != want.verdict || got.offset != want.offset || got.pixels != want.pixels)
    fail(what, got, want);
}

struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  }
};

// One object for every input, as the walk keeps one for every image.
LzwCheck lzw;

// The sub-blocks from kLead in `file`, each cut into pieces by `piece`
// (0: whole).
template <typename Piece>
LzwResult check(const std::string& file, int min_code_size, std::uint64_t pixels, Piece piece) {
  lzw.start(min_code_size, pixels);
  std::size_t p = kLead;
  for (std::size_t length; (length = static_cast<unsigned char>(file[p])) != 0; p += 1 + length) {
    for (std::size_t done = 0; done < length;) {
      const std::size_t n = std::min(length - done, piece(length - done));
      const std::vector<std::uint8_t> bytes(file.begin() + std::ptrdiff_t(p + 1 + done),
                                            file.begin() + std::ptrdiff_t(p + 1 + done + n));
      lzw.feed(bytes.data(), n, p + 1 + done);
      done += n;
    }
  }
  return lzw.finish(p);
}

#ifdef PICTOLL_HAVE_GIFLIB
// A GIF of one image of `pixels` pixels in a row, its data the sub-blocks.
void against_giflib(const std::string& file, int min_code_size, std::uint64_t pixels,
                    const LzwResult& ours, bool past_free_slot) {
  if (min_code_size > 8 || pixels > 0xFFFF) return;
  std::string gif = "GIF89a";
  const auto word = [&](unsigned v) { gif.push_back(char(v & 0xFF)), gif.push_back(char(v >> 8)); };
  word(unsigned(pixels));
  word(1);
  gif += char(0x80 | (min_code_size - 1)), gif += '\0', gif += '\0';
  gif += std::string(3u << min_code_size, '\0');
  gif += ',';
  word(0), word(0), word(unsigned(pixels)), word(pixels ? 1 : 0);
  gif += '\0', gif += char(min_code_size);
  gif += file.substr(kLead);
  gif += ';';
  const reference::GiflibReading theirs = reference::giflib_read(gif);
  const bool they_fail = theirs.images.empty() || theirs.images[0] != 0;
  const bool we_fail = lzw_damaged(ours.verdict);
  if (we_fail == they_fail) return;
  if (we_fail && ours.verdict == LzwVerdict::bad_code && past_free_slot)
    return;  // giflib's leniency
  std::fprintf(stderr, "fuzz_lzw_check: giflib %s (error %d) where the check %s\n",
               they_fail ? "fails" : "passes",
               theirs.images.empty() ? theirs.error : theirs.images[0],
               we_fail ? "fails" : "passes");
  std::abort();
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* limit = std::getenv("PICTOLL_FUZZ_SLOW_MS")) slow_ms = std::atol(limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const lzw_input::Decoded in = lzw_input::decode({reinterpret_cast<const char*>(data), size});
  Rng rng{in.seed | 1};
  // Mostly full sub-blocks, as encoders write them; now and then short ones.
  std::string file(kLead, 'x');
  for (std::size_t at = 0; at < in.codes.size();) {
    const std::size_t r = rng.next() % 8;
    const std::size_t n = std::min(in.codes.size() - at, r == 0   ? 1 + rng.next() % 8
                                                         : r == 1 ? 1 + rng.next() % 255
                                                                  : 255);
    file.push_back(static_cast<char>(n));
    file.append(in.codes.substr(at, n));
    at += n;
  }
  file.push_back('\0');

  std::uint64_t pixels = in.number;
  if (!in.absolute) {
    const LzwResult reach = reference::plain_lzw(file, kLead, in.min_code_size, ~std::uint64_t{0});
    const std::int64_t delta = std::int64_t(in.number % 9) - 4;
    pixels = std::uint64_t(std::max<std::int64_t>(0, std::int64_t(reach.pixels) + delta));
  }
  bool past_free_slot = false;
  const LzwResult want =
      reference::plain_lzw(file, kLead, in.min_code_size, pixels, &past_free_slot);

  const auto started = std::chrono::steady_clock::now();
  expect_same(reference::check_sub_blocks(lzw, reinterpret_cast<const std::uint8_t*>(file.data()),
                                          kLead, in.min_code_size, pixels),
              want, "whole sub-blocks");
  const auto took = std::chrono::steady_clock::now() - started;
  if (slow_ms >= 0 && took > std::chrono::milliseconds(slow_ms)) {
    const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    std::fprintf(stderr, "fuzz_lzw_check: check time %ld ms (slow input), limit %ld\n", ms,
                 slow_ms);
    std::abort();
  }
  expect_same(check(file, in.min_code_size, pixels,
                    [&](std::size_t) { return 1 + rng.next() % 17; }),
              want, "random pieces");
  expect_same(check(file, in.min_code_size, pixels,
                    [&](std::size_t left) { return 1 + rng.next() % left; }),
              want, "random cuts");
  if (in.codes.size() <= 4096)
    expect_same(check(file, in.min_code_size, pixels, [](std::size_t) { return std::size_t{1}; }),
                want, "single bytes");
#ifdef PICTOLL_HAVE_GIFLIB
  against_giflib(file, in.min_code_size, pixels, want, past_free_slot);
#endif
  return 0;
}
