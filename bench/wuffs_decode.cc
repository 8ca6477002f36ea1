// wuffs_decode FILE...: decodes every frame of each GIF with Wuffs (as
// lzw_bench does in memory), reading each file whole first: the decoder
// that bench/run.sh times PICTOLL's --decode beside. Prints each file's
// frames; exits 1 when a file cannot be read or decoded.
#include <cstdio>
#include <fstream>
#include <string>

#include "wuffs_gif.h"

int main(int argc, char** argv) {
  bench::WuffsGif wuffs;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(in ? std::streamoff(in.tellg()) : 0), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    std::string error;
    const int frames =
        in ? wuffs.decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), error)
           : -1;
    if (frames < 0) {
      std::fprintf(stderr, "%s: %s\n", argv[i], in ? error.c_str() : "cannot be read");
      status = 1;
    } else {
      std::printf("%s: %d frames\n", argv[i], frames);
    }
  }
  return status;
}
