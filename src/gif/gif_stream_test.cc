#include "gif/gif_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harness/fixture.h"

namespace {

// The sizes a stage may meet its bytes in: one at a time, small odd pieces,
// and all at once.
constexpr std::size_t piece_sizes[] = {1, 2, 3, 13, 787, 4096, stream_buffer_size};

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return b;
}

// The same bytes from a file and from memory; streams over them.
struct Sources {
  explicit Sources(const std::vector<std::uint8_t>& b) : bytes(b) {
    write_file(path, std::string(b.begin(), b.end()));
  }
  void open(GifStream& s, bool from_file, std::size_t piece) const {
    if (from_file) {
      ASSERT_TRUE(open_stream(s, path.c_str(), piece));
    } else {
      open_memory(s, bytes.data(), bytes.size(), piece);
    }
  }
  std::vector<std::uint8_t> bytes;
  TempDir dir;
  std::string path = dir.file("bytes");
};

TEST(GifStream, ReadsEveryByteOnceInPiecesOfAnySize) {
  const Sources src(pattern(5000));
  for (bool from_file : {true, false}) {
    for (std::size_t piece : piece_sizes) {
      SCOPED_TRACE(testing::Message()
                   << (from_file ? "file" : "memory") << ", pieces of " << piece);
      GifStream s;
      src.open(s, from_file, piece);
      // The watch finds the first of a byte wherever the pieces cut.
      const std::uint8_t watched = src.bytes[src.bytes.size() - 1];
      const auto first = std::find(src.bytes.begin(), src.bytes.end(), watched) - src.bytes.begin();
      s.watch_byte = watched;
      std::vector<std::uint8_t> got;
      for (int b; (b = read_byte(s)) >= 0;) got.push_back(static_cast<std::uint8_t>(b));
      EXPECT_EQ(got, src.bytes);
      EXPECT_EQ(read_byte(s), -1);  // and on every read after the end
      EXPECT_EQ(stream_tell(s), src.bytes.size());
      EXPECT_EQ(s.bytes_read, src.bytes.size());
      EXPECT_EQ(s.watch_found, first);
      EXPECT_LE(s.len, piece);
      EXPECT_FALSE(s.read_failed);
      close_stream(s);
    }
  }
}

// A reader over the bytes one at a time: what every operation must give.
struct Model {
  const std::vector<std::uint8_t>& b;
  std::uint64_t pos = 0;
  int read() { return pos < b.size() ? b[pos++] : -1; }
  std::uint64_t skip(std::uint64_t n) {
    const std::uint64_t k = pos < b.size() ? std::min<std::uint64_t>(n, b.size() - pos) : 0;
    pos += k;
    return k;
  }
  std::int64_t scan(std::uint8_t v) {
    for (; pos < b.size(); ++pos)
      if (b[pos] == v) return static_cast<std::int64_t>(pos++);
    return -1;
  }
};

// Reads, skips, seeks (back into the buffer, out of it, past the end) and
// scans in a fixed random order: whatever the piece size and the source,
// each gives what the model gives, and the position is the model's.
TEST(GifStream, SkipsSeeksAndScansAcrossPieces) {
  const Sources src(pattern(3000));
  const std::uint64_t size = src.bytes.size();
  for (bool from_file : {true, false}) {
    for (std::size_t piece : piece_sizes) {
      SCOPED_TRACE(testing::Message()
                   << (from_file ? "file" : "memory") << ", pieces of " << piece);
      GifStream s;
      src.open(s, from_file, piece);
      Model m{src.bytes};
      std::uint64_t rng = 12345;
      auto next = [&](std::uint64_t below) {
        rng = rng * 6364136223846793005ull + 1442695040888963407ull;
        return (rng >> 33) % below;
      };
      for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step << " at " << m.pos);
        const std::uint64_t op = next(20);
        if (op < 8) {
          ASSERT_EQ(read_byte(s), m.read());
        } else if (op < 10) {
          const int lo = m.read(), hi = m.read();
          ASSERT_EQ(read_word_le(s),
                    static_cast<std::uint16_t>((unsigned(hi) << 8) | unsigned(lo)));
        } else if (op < 13) {
          const std::uint64_t n = next(2 * piece + 3);
          ASSERT_EQ(skip_bytes(s, n), m.skip(n));
        } else if (op < 16) {
          // Mostly near the position, on either side of the buffer's ends.
          const std::int64_t near =
              std::int64_t(m.pos + next(2 * piece + 5)) - std::int64_t(piece + 2);
          const std::uint64_t to =
              op == 15 ? next(size + 10) : std::uint64_t(std::max<std::int64_t>(0, near));
          stream_seek(s, to);
          m.pos = to;
        } else {
          const auto v = static_cast<std::uint8_t>(src.bytes[next(size)]);
          ASSERT_EQ(scan_for_byte(s, v), m.scan(v));
        }
        ASSERT_EQ(stream_tell(s), m.pos);
      }
      EXPECT_FALSE(s.read_failed);
      close_stream(s);
    }
  }
}

// A read at random puts those bytes in the buffer and leaves the stream
// reading on from there, the file's own position put right: after the
// stream has read to the end, and before it has read anything.
TEST(GifStream, FillAtLeavesTheStreamReadingOnFromThere) {
  const Sources src(pattern(3000));
  const std::uint64_t size = src.bytes.size();
  for (bool from_file : {true, false}) {
    for (std::size_t piece : piece_sizes) {
      for (bool read_first : {true, false}) {
        const std::uint64_t p = piece;
        for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1}, p - 1, p, size / 2, size - p,
                                 size - 1, size, size + 5}) {
          if (at > size + 5) continue;  // size - p below 0
          for (std::size_t n : {std::size_t{1}, piece, piece + 7}) {
            SCOPED_TRACE(testing::Message()
                         << (from_file ? "file" : "memory") << ", pieces of " << piece
                         << (read_first ? ", read to the end" : "") << ", " << n << " at " << at);
            GifStream s;
            src.open(s, from_file, piece);
            if (read_first) {
              ASSERT_EQ(skip_bytes(s, size), size);
            }
            const std::uint64_t want = at < size ? std::min<std::uint64_t>({n, p, size - at}) : 0;
            ASSERT_EQ(stream_fill_at(s, at, n), std::int64_t(want));
            ASSERT_EQ(s.len, want);
            EXPECT_TRUE(std::equal(s.buf, s.buf + want, src.bytes.begin() + std::min(at, size)));
            EXPECT_EQ(stream_tell(s), at);
            Model m{src.bytes, at};
            for (std::uint64_t i = 0; i < 2 * p + 3 && i < 50; ++i)
              ASSERT_EQ(read_byte(s), m.read()) << i;
            EXPECT_FALSE(s.read_failed);
            close_stream(s);
          }
        }
      }
    }
  }
  GifStream closed;
  src.open(closed, true, 13);
  close_stream(closed);
  EXPECT_EQ(stream_fill_at(closed, 0, 13), -1);
}

}  // namespace
