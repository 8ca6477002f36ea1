// In-process timings of the image data check beside two real decoders,
// Wuffs' and giflib, over the same GIFs in memory: two 100-frame 1000 x 1000
// animations of 256 colours (noise; smooth gradients) and the real files of
// the corpus that all three read through. Throughput is of the whole file,
// compressed. The check is timed with its walk over the sub-blocks, as the
// block walk will feed it; the decoders make every frame's pixels.
//
//   build/bench/lzw_bench --benchmark_repetitions=15
//       --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true
//
// (one command) runs them alternating, 15 times each, and reports medians.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench_files.h"
#include "gif/lzw_check.h"
#include "reference/plain_lzw.h"
#include "reference/plain_reading.h"
#include "wuffs_gif.h"

#ifdef PICTOLL_HAVE_GIFLIB
#include "reference/giflib_reading.h"
#endif

namespace {

struct Gif {
  std::string name;
  std::string bytes;
  std::vector<reference::ImageData> images;
};

std::vector<Gif> noise, gradients, corpus;

std::uint64_t size_of(const std::vector<Gif>& files) {
  std::uint64_t n = 0;
  for (const Gif& g : files) n += g.bytes.size();
  return n;
}

// Every image of the file through the check; false unless each passes.
bool check_file(LzwCheck& lzw, const Gif& g) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(g.bytes.data());
  bool sound = true;
  for (const reference::ImageData& image : g.images)
    sound &=
        !lzw_damaged(reference::check_sub_blocks(lzw, bytes, image.sub_blocks, image.min_code_size,
                                                 std::uint64_t{image.width} * image.height)
                         .verdict);
  return sound;
}

void BM_Check(benchmark::State& state, const std::vector<Gif>* files) {
  LzwCheck lzw;
  for (auto _ : state)
    for (const Gif& g : *files)
      if (!check_file(lzw, g)) state.SkipWithError(("the check failed " + g.name).c_str());
  state.SetBytesProcessed(std::int64_t(state.iterations() * size_of(*files)));
}

void BM_Wuffs(benchmark::State& state, const std::vector<Gif>* files) {
  bench::WuffsGif wuffs;
  std::string error;
  for (auto _ : state)
    for (const Gif& g : *files)
      if (wuffs.decode(reinterpret_cast<const std::uint8_t*>(g.bytes.data()), g.bytes.size(),
                       error) < 0)
        state.SkipWithError(("wuffs failed " + g.name + ": " + error).c_str());
  state.SetBytesProcessed(std::int64_t(state.iterations() * size_of(*files)));
}

#ifdef PICTOLL_HAVE_GIFLIB
bool giflib_reads(const Gif& g, std::vector<GifPixelType>& pixels) {
  const reference::GiflibReading r =
      reference::giflib_read(reinterpret_cast<const std::uint8_t*>(g.bytes.data()), g.bytes.size(),
                             pixels);
  return r.error == 0 && r.images.size() == g.images.size();
}

void BM_Giflib(benchmark::State& state, const std::vector<Gif>* files) {
  std::vector<GifPixelType> pixels;
  for (auto _ : state)
    for (const Gif& g : *files)
      if (!giflib_reads(g, pixels)) state.SkipWithError(("giflib failed " + g.name).c_str());
  state.SetBytesProcessed(std::int64_t(state.iterations() * size_of(*files)));
}
#endif

Gif gif(std::string name, std::string bytes) {
  Gif g{std::move(name), std::move(bytes), {}};
  reference::Walk walk;
  reference::check(g.bytes, false, false, &walk);
  if (walk.failure == Failure::none) g.images = std::move(walk.images);
  return g;
}

// The corpus's files that every reader here gets through whole: timing a
// decoder's early error would flatter it.
std::vector<Gif> corpus_files(const std::string& dir) {
  std::vector<Gif> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".gif") names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  LzwCheck lzw;
  bench::WuffsGif wuffs;
  std::string error;
  for (const std::string& name : names) {
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "rb");
    if (!f) continue;
    std::string bytes;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    Gif g = gif(name, std::move(bytes));
    if (g.images.empty() || !check_file(lzw, g)) continue;
    const int frames =
        wuffs.decode(reinterpret_cast<const std::uint8_t*>(g.bytes.data()), g.bytes.size(), error);
    if (frames != int(g.images.size())) continue;
#ifdef PICTOLL_HAVE_GIFLIB
    std::vector<GifPixelType> pixels;
    if (!giflib_reads(g, pixels)) continue;
#endif
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  noise = {gif("noise", bench::animation_gif(bench::Frames::noise, 1000, 1000, 100))};
  gradients = {gif("gradients", bench::animation_gif(bench::Frames::gradients, 1000, 1000, 100))};
  const char* dir = std::getenv("PICTOLL_CORPUS");
  corpus = corpus_files(dir && *dir ? dir : PICTOLL_DEFAULT_CORPUS);
  std::printf("noise: %.1f MB, gradients: %.1f MB, corpus: %zu files, %.2f MB\n",
              size_of(noise) / 1e6, size_of(gradients) / 1e6, corpus.size(), size_of(corpus) / 1e6);

  for (const auto& [name, files] : {std::pair{"noise", &noise}, std::pair{"gradients", &gradients},
                                    std::pair{"corpus", &corpus}}) {
    if (files->empty() || (files->size() == 1 && files->front().images.empty())) continue;
    benchmark::RegisterBenchmark((std::string("check/") + name).c_str(), BM_Check, files)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("wuffs/") + name).c_str(), BM_Wuffs, files)
        ->Unit(benchmark::kMillisecond);
#ifdef PICTOLL_HAVE_GIFLIB
    benchmark::RegisterBenchmark((std::string("giflib/") + name).c_str(), BM_Giflib, files)
        ->Unit(benchmark::kMillisecond);
#endif
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
