// cold_cache: the cold-cache half of bench/run.sh.
//
//   cold_cache evict FILE...         drops FILE's pages from the page cache
//   cold_cache read DEPTH FILE...    reads each FILE whole, in order, with
//                                    the next DEPTH files read ahead
//   cold_cache link COUNT SRC... DIR makes DIR/pic000000.gif .. as hard links,
//                                    to the SRC files in turn
//
// evict asks the system to drop the pages (posix_fadvise DONTNEED, which
// needs no privilege and touches only the files named), then checks with
// mincore that they are gone; it says how many pages stayed resident, as
// they do on a file system that ignores the advice (or for pages not yet
// written back), and fails when more than a hundredth of them stayed.
//
// read is the floor a batch reader can reach on a device that answers many
// requests at once: a plain reader that opens up to DEPTH files ahead of
// the one it reads and asks the system for each (posix_fadvise WILLNEED).
// DEPTH 0 reads one file after another, as cat does.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: cold_cache evict FILE...\n"
               "       cold_cache read DEPTH FILE...\n"
               "       cold_cache link COUNT SRC... DIR\n");
  return 2;
}

// Pages of `fd` (of `size` bytes) in the page cache.
std::uint64_t resident_pages(int fd, std::uint64_t size) {
  if (size == 0) return 0;
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> in((size + page - 1) / page);
  std::uint64_t n = 0;
  if (mincore(map, size, in.data()) == 0)
    for (unsigned char c : in) n += c & 1;
  munmap(map, size);
  return n;
}

int evict(int count, char** files) {
  const long page = sysconf(_SC_PAGESIZE);
  std::uint64_t pages = 0, stayed = 0;
  for (int i = 0; i < count; ++i) {
    const int fd = open(files[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "cold_cache: %s: %s\n", files[i], std::strerror(errno));
      return 1;
    }
    struct stat st {};
    fstat(fd, &st);
    // Dirty pages cannot be dropped: they are written back first.
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    pages += (size + page - 1) / page;
    stayed += resident_pages(fd, size);
    close(fd);
  }
  if (stayed > 0)
    std::fprintf(stderr, "cold_cache: %llu of %llu pages stayed in the page cache\n",
                 static_cast<unsigned long long>(stayed), static_cast<unsigned long long>(pages));
  return stayed * 100 > pages ? 1 : 0;
}

int read_ahead(int depth, int count, char** files) {
  static char buf[256 * 1024];
  std::deque<int> ahead;  // descriptors of files[next - ahead.size()] ..
  int next = 0;
  std::uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    while (next < count && next <= i + depth) {
      const int fd = open(files[next], O_RDONLY | O_CLOEXEC);
      if (fd >= 0 && next > i) posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
      ahead.push_back(fd);
      ++next;
    }
    const int fd = ahead.front();
    ahead.pop_front();
    if (fd < 0) continue;
    for (;;) {
      const ssize_t got = read(fd, buf, sizeof buf);
      if (got <= 0) break;
      total += static_cast<std::uint64_t>(got);
    }
    close(fd);
  }
  std::printf("%llu bytes\n", static_cast<unsigned long long>(total));
  return 0;
}

int link_many(long count, int sources, char** src, const char* dir) {
  char name[64];
  for (long i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "/pic%06ld.gif", i);
    const std::string path = dir + std::string(name);
    if (link(src[i % sources], path.c_str()) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "cold_cache: %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  if (mode == "evict") return evict(argc - 2, argv + 2);
  if (mode == "read" && argc >= 3) return read_ahead(std::atoi(argv[2]), argc - 3, argv + 3);
  if (mode == "link" && argc >= 5)
    return link_many(std::atol(argv[2]), argc - 4, argv + 3, argv[argc - 1]);
  return usage();
}
