// read_floor: what the machine itself gives a reader with more threads, for
// bench/run.sh's rows of --jobs. It checks nothing: it only reads.
//
//   read_floor dir THREADS DIR       lists DIR, sorts the names and reads
//                                    each file whole, the next file claimed
//                                    by whichever thread is free
//   read_floor pieces THREADS FILE...  reads each FILE in 1 MiB pieces,
//                                    claimed in order by the threads
//
// Both read through a 256 KiB buffer per thread, as the program's workers
// do, and THREADS counts the first thread too. Its time with 8 threads
// against its own with 1 is the best ratio a program that must read the same
// bytes can hope for here: the copies out of the page cache, the opens and
// the closes are the part more cores do not divide evenly.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t buffer_size = 256 * 1024;
constexpr std::size_t piece_size = 1024 * 1024;

int usage() {
  std::fprintf(stderr,
               "usage: read_floor dir THREADS DIR\n"
               "       read_floor pieces THREADS FILE...\n");
  return 2;
}

// Runs `work` on `threads` threads, this one among them.
template <typename Work>
void on_threads(int threads, Work work) {
  std::vector<std::thread> others;
  for (int i = 1; i < threads; ++i) others.emplace_back(work);
  work();
  for (std::thread& t : others) t.join();
}

// A byte of each page read, so that no read can be taken as unused.
unsigned long touch(const unsigned char* b, ssize_t n) {
  unsigned long sum = 0;
  for (ssize_t i = 0; i < n; i += 4096) sum += b[i];
  return sum;
}

int read_dir(int threads, const char* dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir);
  if (d == nullptr) return std::perror(dir), 1;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(std::string(dir) + "/" + e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  std::atomic<std::size_t> next{0};
  std::atomic<unsigned long> total{0};
  on_threads(threads, [&] {
    std::vector<unsigned char> buffer(buffer_size);
    unsigned long sum = 0;
    for (std::size_t i; (i = next++) < names.size();) {
      const int fd = open(names[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;)
        sum += touch(buffer.data(), n);
      close(fd);
    }
    total += sum;
  });
  std::printf("%lu\n", total.load());
  return 0;
}

int read_pieces(int threads, int count, char** files) {
  for (int f = 0; f < count; ++f) {
    const int fd = open(files[f], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::perror(files[f]), 1;
    const off_t size = lseek(fd, 0, SEEK_END);
    std::atomic<off_t> next{0};
    std::atomic<unsigned long> total{0};
    on_threads(threads, [&] {
      std::vector<unsigned char> buffer(buffer_size);
      unsigned long sum = 0;
      for (off_t at; (at = next.fetch_add(piece_size)) < size;) {
        const off_t end = std::min<off_t>(at + piece_size, size);
        for (ssize_t n; at < end && (n = pread(fd, buffer.data(),
                                               std::min<off_t>(end - at, buffer_size), at)) > 0;
             at += n)
          sum += touch(buffer.data(), n);
      }
      total += sum;
    });
    close(fd);
    std::printf("%lu\n", total.load());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const int threads = std::atoi(argv[2]);
  if (threads < 1) return usage();
  if (std::strcmp(argv[1], "dir") == 0 && argc == 4) return read_dir(threads, argv[3]);
  if (std::strcmp(argv[1], "pieces") == 0) return read_pieces(threads, argc - 3, argv + 3);
  return usage();
}
