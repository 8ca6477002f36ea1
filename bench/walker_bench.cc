// In-process timings of the stages that read a whole file: the block walk
// over large and over tiny sub-blocks, the GifLite probe with the walk, the
// backward search for the last ';', beside a plain read of a file. The files are
// made once in a temporary directory and stay in the page cache, so what is
// timed is the program's own work per byte.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_files.h"
#include "gif/check_events.h"
#include "gif/check_options.h"
#include "gif/file_report.h"
#include "gif/gif_stream.h"
#include "gif/giflite_probe.h"
#include "gif/header.h"
#include "gif/trailing.h"
#include "gif/walker.h"

namespace {

constexpr std::uint64_t kFileSize = std::uint64_t{64} << 20;

struct BenchFile {
  std::string path;
  std::uint64_t size = 0;
};

BenchFile large_blocks, small_blocks, no_introducer, trailing_zeros;
CheckOptions options;  // as the command line leaves them: no switch
GifStream stream;

// Nobody listens: the report is not what is timed.
struct Unheard final : CheckEvents {
  void screen_read(const FileReport&) override {}
  void colors_read(const FileReport&) override {}
  void giflite_probed(const FileReport&) override {}
  void walk_begun() override {}
  void image_seen(bool) override {}
  void images_counted(std::uint64_t) override {}
  void image_data_checked(const ImageData&) override {}
  void measured(const FileReport&) override {}
  void judged(const FileReport&, const Verdict&) override {}
  void failed(const FileReport&, Failure) override {}
} unheard;

// Opens the file and reads its header, as the check does before the stage
// under test; `last_byte` as the header leaves it.
bool start_check(const BenchFile& f, FileReport& r, int& last_byte) {
  reset_facts(r);
  r.file_size = f.size;
  if (!open_stream(stream, f.path.c_str())) return false;
  return read_header(stream, r, unheard, last_byte) == Failure::none;
}

void count_bytes(benchmark::State& state, const BenchFile& f) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

void BM_Walk(benchmark::State& state, const BenchFile* f) {
  FileReport r;
  for (auto _ : state) {
    int last_byte = 0;
    if (!start_check(*f, r, last_byte) ||
        walk_blocks(stream, r, options, nullptr, unheard) != Failure::none) {
      state.SkipWithError("the walk failed");
      break;
    }
    close_stream(stream);
  }
  count_bytes(state, *f);
}

// The GifLite probe and the walk, as /g runs them: over a file without any
// 0x21 the walk is made while the probe scans.
void BM_ProbeAndWalk(benchmark::State& state, const BenchFile* f) {
  FileReport r;
  for (auto _ : state) {
    int last_byte = 0;
    if (!start_check(*f, r, last_byte)) {
      state.SkipWithError("the header failed");
      break;
    }
    WalkAhead ahead(unheard.kept());
    probe_giflite(stream, r, options, nullptr, nullptr, last_byte, ahead, unheard);
    Failure walked = ahead.failure;
    if (ahead.made)
      ahead.events.replay(unheard);
    else
      walked = walk_blocks(stream, r, options, nullptr, unheard);
    if (r.giflite || walked != Failure::none) {
      state.SkipWithError("the probe or the walk failed");
      break;
    }
    close_stream(stream);
  }
  count_bytes(state, *f);
}

void BM_KeptLength(benchmark::State& state, const BenchFile* f) {
  GifStream s;
  if (!open_stream(s, f->path.c_str())) {
    state.SkipWithError("the file did not open");
    return;
  }
  std::uint64_t kept = 0;
  for (auto _ : state) benchmark::DoNotOptimize(kept_length(s, f->size, kept));
  close_stream(s);
  count_bytes(state, *f);
}

void BM_FindLastByteInMemory(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(stream_buffer_size, 0);
  bytes[0] = ';';
  for (auto _ : state) benchmark::DoNotOptimize(find_last_byte(bytes.data(), bytes.size(), ';'));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The floor: the file read front to back through the stream's buffer.
void BM_PlainRead(benchmark::State& state, const BenchFile* f) {
  for (auto _ : state) {
    const int fd = ::open(f->path.c_str(), O_RDONLY | O_CLOEXEC);
    while (::read(fd, stream_buffer(), stream_buffer_size) > 0) {
    }
    ::close(fd);
  }
  count_bytes(state, *f);
}

BENCHMARK_CAPTURE(BM_PlainRead, large_blocks, &large_blocks)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Walk, large_blocks, &large_blocks)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Walk, small_blocks, &small_blocks)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProbeAndWalk, no_introducer, &no_introducer)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Walk, no_introducer, &no_introducer)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeptLength, trailing_zeros, &trailing_zeros)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindLastByteInMemory)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char dir_template[] = "/tmp/pictoll-microbench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    std::perror("pictoll_bench: mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  int status = 0;
  try {
    large_blocks = {dir + "/large.gif",
                    bench::write_image_run_gif(dir + "/large.gif", kFileSize, 255, 255)};
    small_blocks = {dir + "/small.gif",
                    bench::write_image_run_gif(dir + "/small.gif", kFileSize, 1, 10)};
    no_introducer = {dir + "/plain.gif",
                     bench::write_no_introducer_gif(dir + "/plain.gif", kFileSize)};
    trailing_zeros = {dir + "/zeros.gif",
                      bench::write_trailing_zeros_gif(dir + "/zeros.gif", kFileSize)};
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pictoll_bench: %s\n", e.what());
    status = 1;
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return status;
}
