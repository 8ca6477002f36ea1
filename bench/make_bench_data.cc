// make_bench_data DIR [BIG_MIB [PICTURES]]: makes the files bench/run.sh
// times, under DIR: five large GIFs of BIG_MIB MiB each (default 1024), one
// of them a picture with an archive after its trailer (gifar.gif),
// DIR/collection with PICTURES small and medium pictures (default 10000),
// and DIR/gate with one file of each kind an upload gate is tried with.
// DIR/manifest.txt records what was made and each file's digest; an item
// whose files are there with the recorded digest is not made again.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_files.h"
#include "gifgen/gate_fixtures.h"

namespace {

namespace fs = std::filesystem;

// Bumped whenever the generator would write different bytes.
constexpr int kFormat = 1;

struct Item {
  std::string name;    // a file, or the collection directory
  std::string params;  // what it was made with, as one word
  std::function<void(const std::string& path)> make;
};

// The digest of the collection: every name and every file's digest, in name
// order, so a file added, removed or changed shows.
std::uint64_t collection_digest(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  if (ec) return 0;
  std::sort(names.begin(), names.end());
  std::uint64_t d = names.size();
  for (const std::string& n : names) {
    d = (d ^ std::hash<std::string>{}(n)) * 0x9E3779B97F4A7C15ull;
    d = (d ^ bench::file_digest(dir + "/" + n)) * 0x9E3779B97F4A7C15ull;
  }
  return d ? d : 1;
}

std::uint64_t digest_of(const std::string& path) {
  return fs::is_directory(path) ? collection_digest(path) : bench::file_digest(path);
}

// name -> "params digest", as last recorded.
std::map<std::string, std::string> read_manifest(const std::string& path) {
  std::map<std::string, std::string> m;
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line != "format " + std::to_string(kFormat)) return m;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, params, digest;
    if (words >> name >> params >> digest) m[name] = params + " " + digest;
  }
  return m;
}

void write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: make_bench_data DIR [BIG_MIB [PICTURES]]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::uint64_t big_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  const int pictures = argc > 3 ? std::atoi(argv[3]) : 10000;
  if (big_mib == 0 || pictures <= 0) {
    std::fprintf(stderr, "make_bench_data: BIG_MIB and PICTURES must be positive\n");
    return 2;
  }
  const std::uint64_t big = big_mib << 20;
  const std::string mib = std::to_string(big_mib) + "MiB";

  const std::vector<Item> items = {
      {"walk-large.gif", mib,
       [big](const std::string& p) { bench::write_image_run_gif(p, big, 255, 255); }},
      {"walk-small.gif", mib,
       [big](const std::string& p) { bench::write_image_run_gif(p, big, 1, 10); }},
      {"no-introducer.gif", mib,
       [big](const std::string& p) { bench::write_no_introducer_gif(p, big); }},
      {"trailing-zeros.gif", mib,
       [big](const std::string& p) { bench::write_trailing_zeros_gif(p, big); }},
      {"gifar.gif", mib, [big](const std::string& p) { bench::write_gifar(p, big); }},
      // The two 100-frame 1000 x 1000 animations that --decode checks frame
      // beside frame, as lzw_bench times Wuffs on them.
      {"noise.gif", "1000x1000x100",
       [](const std::string& p) {
         write_whole(p, bench::animation_gif(bench::Frames::noise, 1000, 1000, 100));
       }},
      {"gradients.gif", "1000x1000x100",
       [](const std::string& p) {
         write_whole(p, bench::animation_gif(bench::Frames::gradients, 1000, 1000, 100));
       }},
      {"gate", "1MiB",
       [](const std::string& p) {
         fs::remove_all(p);
         fs::create_directories(p);
         for (const gifgen::GateFixture& f : gifgen::gate_fixtures(1u << 20)) {
           std::ofstream out(p + "/" + f.name, std::ios::binary);
           out.write(f.bytes.data(), std::streamsize(f.bytes.size()));
         }
       }},
      {"collection", std::to_string(pictures),
       [pictures](const std::string& p) {
         fs::remove_all(p);
         fs::create_directories(p);
         const bench::CollectionSummary s = bench::write_collection(p, pictures);
         std::printf(
             "  %llu files, %llu bytes (%llu to %llu), %llu animated, %llu with excess bytes\n",
             (unsigned long long)s.files, (unsigned long long)s.bytes,
             (unsigned long long)s.smallest, (unsigned long long)s.largest,
             (unsigned long long)s.animated, (unsigned long long)s.with_excess);
       }},
  };

  try {
    fs::create_directories(dir);
    const std::string manifest = dir + "/manifest.txt";
    const std::map<std::string, std::string> recorded = read_manifest(manifest);
    std::string out = "format " + std::to_string(kFormat) + "\n";
    for (const Item& item : items) {
      const std::string path = dir + "/" + item.name;
      const auto was = recorded.find(item.name);
      std::uint64_t digest = 0;
      if (was != recorded.end() && fs::exists(path) &&
          was->second == item.params + " " + std::to_string(digest = digest_of(path))) {
        std::printf("%s: up to date\n", item.name.c_str());
      } else {
        std::printf("%s: making (%s)\n", item.name.c_str(), item.params.c_str());
        std::fflush(stdout);
        item.make(path);
        digest = digest_of(path);
      }
      out += item.name + " " + item.params + " " + std::to_string(digest) + "\n";
      // Recorded item by item, so an interrupted run keeps what it finished.
      std::ofstream(manifest, std::ios::trunc) << out;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_data: %s\n", e.what());
    return 1;
  }
  return 0;
}
