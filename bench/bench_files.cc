#include "bench_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "gifgen/gif_builder.h"
#include "gifgen/lzw.h"

namespace bench {
namespace {

using gifgen::GifBuilder;

// A small, fast, fully determined source of pseudo-random numbers.
struct SplitMix {
  std::uint64_t state;
  // Steps the state by an odd constant, so it passes through all 2^64 values before repeating,
  // then folds high bits into low ones. Adding, dropping or reordering draws changes every later
  // value, and so the files.
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in lo..hi, both included.
  int between(int lo, int hi) {
    // Needs hi >= lo: with hi = lo - 1 the divisor would be zero.
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // Keeps the top 53 bits and divides by 2^53, which a double holds exactly, so the result is at
  // least 0 and below 1.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// Reads errno, so call it straight after the failing call, before anything else can overwrite it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Appends to a new file through one large buffer, so writing a gigabyte of
// tiny sub-blocks costs memory copies, not calls.
struct ChunkWriter {
  int fd = -1;
  std::string path;
  std::vector<char> buf = std::vector<char>(std::size_t{4} << 20);
  std::size_t used = 0;
  // Generators compare this with the wanted size, so it must grow on every append, not on every
  // flush.
  std::uint64_t written = 0;  // bytes appended so far, buffered or not

  explicit ChunkWriter(const std::string& p) : path(p) {
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create " + p);
  }
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;
  ~ChunkWriter() {
    if (fd >= 0) ::close(fd);
  }

  // write may take only part of the data, so this goes on from where it stopped. An interrupted
  // call is repeated; a result of zero counts as failure, since retrying it could loop forever.
  void write_all(const char* data, std::size_t n) {
    while (n > 0) {
      const ssize_t done = ::write(fd, data, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) fail("cannot write " + path);
      data += done;
      n -= static_cast<std::size_t>(done);
    }
  }
  void flush() {
    write_all(buf.data(), used);
    used = 0;
  }
  void bytes(const void* data, std::size_t n) {
    written += n;
    // used never exceeds the buffer size, so the subtraction cannot wrap. Flushing comes before
    // the direct write below, or a large block would overtake bytes still waiting in the buffer.
    if (buf.size() - used < n) flush();
    if (n >= buf.size()) return write_all(static_cast<const char*>(data), n);
    std::memcpy(buf.data() + used, data, n);
    used += n;
  }
  void bytes(std::string_view s) { bytes(s.data(), s.size()); }
  void byte(int b) {
    const char c = static_cast<char>(b);
    bytes(&c, 1);
  }
  // Flushes, makes the file `length` bytes long (a hole past the data) and
  // closes it.
  void finish(std::uint64_t length) {
    flush();
    if (length != written && ::ftruncate(fd, static_cast<off_t>(length)) != 0)
      fail("cannot extend " + path);
    if (::close(fd) != 0) fail("cannot close " + path);
    // Tells the destructor that the descriptor is already closed.
    fd = -1;
  }
};

std::string screen_header(unsigned width, unsigned height) {
  return GifBuilder{}
      .header("GIF89a", width, height, gifgen::screen_flags(true, 8, 8))
      .color_table(256)
      .data;
}

// An image descriptor at the origin, with its local table when asked, and
// the LZW minimum code size 8.
std::string image_head(unsigned width, unsigned height, bool local_table) {
  GifBuilder b;
  b.byte(0x2C).word(0).word(0).word(width).word(height);
  // Without a local table the top bit is clear but the size bits still read 7. A reader must go by
  // the top bit: trusting the size alone, it would skip 3 * 256 = 768 bytes of image data.
  b.byte(local_table ? gifgen::image_flags(true, 8) : 0x07);
  if (local_table) b.color_table(256);
  return b.byte(8).data;
}

std::string noise_pixels(std::size_t count, std::uint64_t seed) {
  SplitMix rng{seed};
  std::string pixels(count, '\0');
  // The top byte of each draw gives 0..255, so every pixel is a valid index into a 256-colour
  // table.
  for (char& p : pixels) p = static_cast<char>(rng.next() >> 56);
  return pixels;
}

// work(0) .. work(count - 1), each once, spread over every core.
template <typename Work>
void on_every_core(std::size_t count, const Work& work) {
  // Shared counter that hands out the indexes; a thread stops at the first one not below count.
  // Calls of work overlap, so each may write only to what belongs to its index, and an exception
  // leaving it would end the program.
  std::atomic<std::size_t> next{0};
  const auto take = [&] {
    for (std::size_t i; (i = next++) < count;) work(i);
  };
  // hardware_concurrency may return 0 when the number is unknown, hence at least one thread.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < cores; ++t) pool.emplace_back(take);
  // The threads hold references to next, count and work, so all must end before this returns.
  for (std::thread& t : pool) t.join();
}

constexpr unsigned kNoiseSide = 512;
constexpr std::time_t kCollectionTime = 1087300800;  // 2004-06-15 12:00 UTC

}  // namespace

std::uint64_t write_image_run_gif(const std::string& path, std::uint64_t size, int min_len,
                                  int max_len) {
  if (min_len < 1 || max_len > 255 || min_len > max_len)
    throw std::invalid_argument("sub-block lengths must lie in 1..255");
  const std::string codes =
      gifgen::lzw_encode(8, noise_pixels(std::size_t{kNoiseSide} * kNoiseSide, 1));
  const std::string control = GifBuilder{}.graphic_control(4).data;
  const std::string plain_head = image_head(kNoiseSide, kNoiseSide, false);
  const std::string table_head = image_head(kNoiseSide, kNoiseSide, true);

  ChunkWriter out(path);
  out.bytes(screen_header(kNoiseSide, kNoiseSide));
  SplitMix lengths{static_cast<std::uint64_t>(min_len * 256 + max_len)};
  for (std::uint64_t image = 0; out.written + 1 < size; ++image) {
    out.bytes(control);
    out.bytes(image % 8 == 7 ? table_head : plain_head);
    for (std::size_t at = 0; at < codes.size();) {
      std::size_t n = static_cast<std::size_t>(
          min_len == max_len ? min_len : lengths.between(min_len, max_len));
      n = std::min(n, codes.size() - at);
      out.byte(static_cast<int>(n));
      out.bytes(codes.data() + at, n);
      at += n;
    }
    out.byte(0);
  }
  out.byte(0x3B);
  out.finish(out.written);
  return out.written;
}

std::string animation_gif(Frames kind, unsigned width, unsigned height, int frames) {
  // Sized before the threads start, so each fills its own element without a lock and frames keep
  // their order. A negative count gives no frames.
  std::vector<std::string> images(static_cast<std::size_t>(std::max(frames, 0)));
  const std::string head = GifBuilder{}.graphic_control(4).data + image_head(width, height, false);
  on_every_core(images.size(), [&](std::size_t frame) {
    std::string pixels;
    if (kind == Frames::noise) {
      // Seeded by frame number, so the pixels do not depend on which thread draws them.
      pixels = noise_pixels(std::size_t{width} * height, 100 + frame);
    } else {
      pixels.resize(std::size_t{width} * height);
      // The cast keeps the low 8 bits, so the ramp wraps: at x = y = 999 in frame 0, 4995 / 16 =
      // 312 becomes 56.
      for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
          pixels[std::size_t{y} * width + x] = static_cast<char>((x * 3 + y * 2) / 16 + frame * 3);
    }
    images[frame] = head + gifgen::sub_blocks(gifgen::lzw_encode(8, pixels));
  });
  std::string gif = screen_header(width, height) + GifBuilder{}.loop().data;
  for (const std::string& image : images) gif += image;
  // The semicolon is byte 0x3B, the GIF trailer.
  return gif + ";";
}

std::uint64_t write_no_introducer_gif(const std::string& path, std::uint64_t size) {
  constexpr int kBlocksPerImage = 1024;
  const std::string head = image_head(kNoiseSide, kNoiseSide, false);
  ChunkWriter out(path);
  out.bytes(screen_header(kNoiseSide, kNoiseSide));
  SplitMix rng{2};
  char block[256];
  block[0] = static_cast<char>(255);
  while (out.written + 1 < size) {
    out.bytes(head);
    for (int i = 0; i < kBlocksPerImage; ++i) {
      for (int j = 1; j < 256; j += 8) {
        std::uint64_t r = rng.next();
        for (int k = j; k < j + 8 && k < 256; ++k, r >>= 8)
          block[k] = static_cast<char>((r & 0xFF) == 0x21 ? 0x20 : r & 0xFF);
      }
      out.bytes(block, sizeof block);
    }
    out.byte(0);
  }
  out.byte(0x3B);
  out.finish(out.written);
  return out.written;
}

std::uint64_t write_trailing_zeros_gif(const std::string& path, std::uint64_t excess) {
  ChunkWriter out(path);
  out.bytes(gifgen::picture_gif(64, 48, 1));
  const std::uint64_t length = out.written + excess;
  out.finish(length);
  return length;
}

std::uint64_t write_gifar(const std::string& path, std::uint64_t excess) {
  ChunkWriter out(path);
  out.bytes(gifgen::picture_gif(64, 48, 1));
  const std::string entry = std::string("PK\x03\x04", 4) + "META-INF/MANIFEST.MF";
  out.bytes(entry.data(), std::min<std::uint64_t>(entry.size(), excess));
  SplitMix rng{3};
  std::vector<std::uint64_t> noise(std::size_t{1} << 16);
  for (std::uint64_t left = excess - std::min<std::uint64_t>(entry.size(), excess); left > 0;) {
    for (std::uint64_t& w : noise) w = rng.next();
    const std::size_t n =
        std::size_t(std::min<std::uint64_t>(left, noise.size() * sizeof noise[0]));
    out.bytes(noise.data(), n);
    left -= n;
  }
  const std::uint64_t length = out.written;
  out.finish(length);
  return length;
}

namespace {

struct PictureKind {
  unsigned width = 0, height = 0;
  int frames = 1;
  int bits = 8;
  bool interlaced = false;
  bool local_tables = false;
};

struct Template {
  PictureKind kind;
  std::string bytes;
};

// Every picture the collection is cut from: widths on a rough log scale, a
// few colour depths and frame counts; interlace and local tables follow from
// the position in the grid so that both occur at every size.
std::vector<PictureKind> template_grid() {
  static constexpr unsigned widths[] = {24,  32,  40,  48,  64,  80,  96,  112, 128, 160, 192,
                                        224, 256, 320, 384, 448, 512, 640, 768, 896, 1024};
  std::vector<PictureKind> grid;
  int index = 0;
  for (unsigned w : widths)
    for (int bits : {4, 6, 8})
      for (int frames : {1, 2, 4, 8}) {
        PictureKind k;
        k.width = w;
        k.height = w * 3 / 4;
        k.bits = bits;
        k.frames = frames;
        k.interlaced = index % 3 == 1;
        k.local_tables = frames > 1 && index % 5 == 2;
        grid.push_back(k);
        ++index;
      }
  return grid;
}

std::vector<Template> encode_templates(const std::vector<PictureKind>& grid) {
  // Results keep the grid's order whatever thread finishes first; pick chooses by position, so the
  // collection depends on that order.
  std::vector<Template> out(grid.size());
  on_every_core(grid.size(), [&](std::size_t i) {
    const PictureKind& k = grid[i];
    gifgen::PictureOptions o;
    o.color_bits = k.bits;
    o.local_tables = k.local_tables;
    out[i] = {k, gifgen::picture_gif(k.width, k.height, k.frames, k.interlaced, o)};
  });
  return out;
}

// A picture of about `target` bytes, animated or not: one of the templates
// within a third of it, or the nearest one.
const Template& pick(const std::vector<Template>& templates, double target, bool animated,
                     SplitMix& rng) {
  std::vector<const Template*> near;
  const Template* nearest = nullptr;
  double nearest_gap = 1e300;
  for (const Template& t : templates) {
    if ((t.kind.frames > 1) != animated) continue;
    const double gap = std::fabs(std::log(static_cast<double>(t.bytes.size()) / target));
    if (gap < std::log(1.33)) near.push_back(&t);
    if (gap < nearest_gap) nearest_gap = gap, nearest = &t;
  }
  if (near.empty()) return *nearest;
  return *near[rng.next() % near.size()];
}

void write_whole_file(const std::string& path, std::string_view bytes) {
  ChunkWriter out(path);
  out.bytes(bytes);
  out.finish(out.written);
  // Sets access and modification time. It comes after finish, since a later write would move the
  // modification time again.
  const timespec times[2] = {{kCollectionTime, 0}, {kCollectionTime, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) fail("cannot date " + path);
}

}  // namespace

CollectionSummary write_collection(const std::string& dir, int count) {
  // The upper limit leaves room for the excess bytes added below: 196 * 1024 + 4096 = 204800, or
  // 200 KiB, before the few bytes of a comment.
  constexpr std::size_t kSmallest = 1024, kLargest = 196 * 1024;
  std::vector<Template> templates;
  for (Template& t : encode_templates(template_grid()))
    if (t.bytes.size() >= kSmallest && t.bytes.size() <= kLargest)
      templates.push_back(std::move(t));

  CollectionSummary sum;
  sum.smallest = UINT64_MAX;
  for (int i = 0; i < count; ++i) {
    // A fresh generator per picture makes it depend on its number alone, so a smaller collection
    // equals the start of a larger one.
    SplitMix rng{0x5EED0000ull + static_cast<std::uint64_t>(i)};
    const bool animated = rng.between(0, 9) < 3;
    // Spreads targets evenly by ratio from 1000 up to 200000: a draw of 0.5 gives about 14142, so
    // half of them lie below that.
    const double target = std::exp(std::log(1000.0) + rng.unit() * std::log(200.0));
    std::string bytes = pick(templates, target, animated, rng).bytes;

    if (rng.between(0, 1) == 0) {  // a comment before the trailer
      char text[48];
      std::snprintf(text, sizeof text, "benchmark picture %05d", i);
      // Relies on the template ending in its one-byte trailer; the comment has to come before it,
      // so a new trailer is appended.
      bytes.pop_back();
      bytes += GifBuilder{}.comment(text).trailer().data;
    }
    if (rng.between(0, 9) == 0) {  // excess bytes that still walk
      const int n = rng.between(1, 4096);
      const bool zeros = rng.between(0, 1) == 0;
      for (int k = 0; k < n; ++k) {
        int b = zeros ? 0 : static_cast<int>(rng.next() & 0xFF);
        // These three values start an extension, start an image or end the file, so they are
        // replaced to keep the excess from being read as GIF structure.
        if (b == 0x21 || b == 0x2C || b == 0x3B) b = 0x20;
        bytes.push_back(static_cast<char>(b));
      }
      ++sum.with_excess;
    }

    char name[32];
    std::snprintf(name, sizeof name, "/pic%05d.gif", i);
    write_whole_file(dir + name, bytes);
    ++sum.files;
    sum.bytes += bytes.size();
    sum.smallest = std::min<std::uint64_t>(sum.smallest, bytes.size());
    sum.largest = std::max<std::uint64_t>(sum.largest, bytes.size());
    if (animated) ++sum.animated;
  }
  // Replaces the starting maximum, which no file has lowered.
  if (sum.files == 0) sum.smallest = 0;
  return sum;
}

std::uint64_t file_digest(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Four lanes, so the multiplies do not wait on each other.
  std::uint64_t lane[4] = {1, 2, 3, 4};
  std::uint64_t total = 0;
  // 2^17 words make 1 MiB. That is a multiple of four words, so a word's lane follows from its
  // position in the file, across buffers too. Words are taken in the machine's byte order, so
  // digests compare only between machines that share it.
  std::vector<std::uint64_t> buf(std::size_t{1} << 17);
  const std::size_t buf_bytes = buf.size() * sizeof buf[0];
  for (bool more = true; more;) {
    // Whole buffers, so the digest does not depend on how reads split.
    std::size_t n = 0;
    while (n < buf_bytes) {
      const ssize_t got = ::read(fd, reinterpret_cast<char*>(buf.data()) + n, buf_bytes - n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        ::close(fd);
        return 0;
      }
      if (got == 0) {
        more = false;
        break;
      }
      n += static_cast<std::size_t>(got);
    }
    total += n;
    // A short tail is zero-padded to a word; the total length tells it apart.
    std::memset(reinterpret_cast<char*>(buf.data()) + n, 0, (8 - n % 8) % 8);
    // Rounds up to take in the padded tail: 13 bytes get 3 zeros and make 2 words. A full buffer
    // needs no padding, and an empty last read adds no words.
    const std::size_t words = (n + 7) / 8;
    for (std::size_t i = 0; i < words; ++i) {
      std::uint64_t& h = lane[i % 4];
      h = (h ^ buf[i]) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 29;
    }
  }
  ::close(fd);
  std::uint64_t d = total * 0xC2B2AE3D27D4EB4Full;
  for (std::uint64_t h : lane) d = (d ^ h) * 0x165667B19E3779F9ull;
  // 0 is kept for a file that cannot be read, so a digest that comes out as 0 becomes 1.
  return d ? d : 1;
}

}  // namespace bench
