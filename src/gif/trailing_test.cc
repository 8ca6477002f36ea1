#include "gif/trailing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "gif/check_options.h"
#include "gif/gif_stream.h"
#include "harness/fixture.h"
#include "platform/file.h"

namespace {

// Bytes of every value but `avoid`, in an order that puts neighbours of it
// (avoid - 1, avoid + 1, avoid ^ 0x80) next to each other now and then.
std::string filler(std::size_t n, std::uint8_t avoid) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    auto b = static_cast<std::uint8_t>(i * 37 + 11);
    if (b == avoid) b = static_cast<std::uint8_t>(avoid + 1);
    s[i] = static_cast<char>(b);
  }
  return s;
}

std::int64_t last_in(const std::string& s, std::size_t from, std::size_t n, std::uint8_t value) {
  return find_last_byte(reinterpret_cast<const std::uint8_t*>(s.data()) + from, n, value);
}

// Every length up to a few 32-byte steps, every position, one and two hits,
// at every alignment of the start: the word-at-a-time part and the byte
// part must agree with a plain search.
TEST(FindLastByte, EveryPositionOfShortBuffers) {
  for (std::uint8_t value : {0x3B, 0x00, 0x80, 0xFF, 0x01}) {
    for (std::size_t align = 0; align < 8; ++align) {
      for (std::size_t n = 0; n <= 100; ++n) {
        std::string s = filler(n + align, value);
        ASSERT_EQ(last_in(s, align, n, value), -1) << "n " << n << " value " << int(value);
        for (std::size_t p = 0; p < n; ++p) {
          std::string one = s;
          one[align + p] = static_cast<char>(value);
          ASSERT_EQ(last_in(one, align, n, value), std::int64_t(p))
              << "n " << n << " at " << p << " value " << int(value) << " align " << align;
          // A second hit before it changes nothing; one after it wins.
          if (p > 0) {
            std::string two = one;
            two[align] = static_cast<char>(value);
            ASSERT_EQ(last_in(two, align, n, value), std::int64_t(p)) << "n " << n << " at " << p;
          }
        }
      }
    }
  }
}

TEST(FindLastByte, AllBytesEqual) {
  std::string s(96, ';');
  EXPECT_EQ(last_in(s, 0, 96, ';'), 95);
  EXPECT_EQ(last_in(s, 0, 64, ';'), 63);
  std::string zeros(96, '\0');
  EXPECT_EQ(last_in(zeros, 0, 96, ';'), -1);
  EXPECT_EQ(last_in(zeros, 0, 96, 0), 95);
}

std::uint64_t kept_length_of(const std::string& bytes) {
  TempDir dir;
  const std::string path = dir.file("t.gif");
  write_file(path, bytes);
  GifStream s;
  EXPECT_TRUE(open_stream(s, path.c_str()));
  std::uint64_t kept = 0;
  EXPECT_TRUE(kept_length(s, bytes.size(), kept));
  close_stream(s);
  return kept;
}

TEST(KeptLength, SmallFiles) {
  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t kept;
  } cases[] = {
      {"empty file", "", 0},
      {"no ';' at all: the whole file", std::string("GIF89a\x01\x00\x01\x00", 10), 10},
      {"';' last", "GIF89a;", 7},
      {"';' alone", ";", 1},
      {"';' first, then bytes", std::string(";\0\0\0", 4), 1},
      {"three zero bytes after the trailer", std::string("GIF89a;\0\0\0", 10), 7},
      {"a second ';' and one zero byte", std::string("GIF89a;;\0", 9), 8},
      {"two ';' far apart", "ab;cdefgh;ij", 10},
  };
  for (const Case& c : cases) EXPECT_EQ(kept_length_of(c.bytes), c.kept) << c.what;
}

// The file is read backwards in blocks of the reader's buffer size, the last
// block ending at the end of the file: a ';' on either side of each block
// boundary, at the start and at the end, must be found where it is.
TEST(KeptLength, TrailerAroundEveryBlockBoundary) {
  const std::uint64_t b = stream_buffer_size;
  for (std::uint64_t size : {b - 1, b, b + 1, 2 * b, 2 * b + 7}) {
    std::set<std::uint64_t> positions = {0, 1, size - 2, size - 1};
    for (std::uint64_t boundary = size; boundary >= b; boundary -= b)
      for (std::uint64_t p : {boundary - b - 1, boundary - b, boundary - b + 1})
        if (p < size) positions.insert(p);  // p wrapped below 0 is out of range
    const std::string clean = filler(size, ';');
    std::string bytes = clean;
    EXPECT_EQ(kept_length_of(bytes), size) << "no ';' in " << size;
    for (std::uint64_t p : positions) {
      bytes[p] = ';';
      EXPECT_EQ(kept_length_of(bytes), p + 1) << "size " << size << ", ';' at " << p;
      // An earlier ';' in another block does not count.
      if (p > 0) {
        std::string two = bytes;
        two[0] = ';';
        EXPECT_EQ(kept_length_of(two), p + 1) << "size " << size << ", ';' at 0 and " << p;
      }
      bytes[p] = clean[p];
    }
  }
}

// The image size of bytes in memory read `piece` bytes at a time, with a
// ';' at each place in turn (and one further back), measured straight away
// or after a read to the end: the search must find the last ';' wherever the
// pieces fall, and after the read no byte still in the buffer is read again.
TEST(MeasureAndTrim, LastTrailerInPiecesOfAnySize) {
  for (std::size_t size : {1, 2, 5, 13, 27, 100, 1000}) {
    const std::string clean = filler(size, ';');
    for (std::size_t p = 0; p <= size; ++p) {  // p == size: no ';'
      std::string bytes = clean;
      if (p < size) bytes[p] = ';';
      if (p > 4) bytes[p / 3] = ';';
      const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
      const std::size_t last = bytes.rfind(';');
      const std::uint64_t want = last != std::string::npos ? last + 1 : size;
      for (std::size_t piece : {1, 2, 3, 13, 787, 4096}) {
        for (bool read_first : {false, true}) {
          SCOPED_TRACE(testing::Message() << "size " << size << ", ';' at " << p << ", pieces of "
                                          << piece << (read_first ? ", read to the end" : ""));
          GifStream s;
          open_memory(s, copy.data(), copy.size(), piece);
          if (read_first) {
            ASSERT_EQ(skip_bytes(s, size), size);
          }
          const std::uint64_t held_from = s.buf_offset;  // the buffer's bytes, when read to the end
          FileReport r;
          r.file_size = size;
          CheckHooks none;
          ASSERT_EQ(measure_and_trim(s, r, CheckOptions{}, none), Failure::none);
          ASSERT_EQ(r.image_size, want);
          if (read_first && last != std::string::npos && last >= held_from) {
            EXPECT_EQ(s.bytes_read, size);
          } else if (read_first) {
            // Read back from the buffer's start to the piece with the ';'
            // (or to the start).
            const std::uint64_t to = last != std::string::npos ? last : 0;
            EXPECT_GE(s.bytes_read - size, held_from - to);
            EXPECT_LT(s.bytes_read - size, held_from - to + piece);
          }
        }
      }
    }
  }
}

struct Measured {
  FileReport report;
  Failure failure = Failure::none;
  std::string bytes_after;         // of the file at the path, after the stage
  std::vector<std::string> hooks;  // as CutHooks tells them
};

// What the run is told of a cut, each with the file's length at that
// moment: "begins 10", "ended 7" ("lost 7" when the times were lost).
struct CutHooks final : CheckHooks {
  explicit CutHooks(std::string p) : path(std::move(p)) {}
  std::string path;
  std::vector<std::string> told;
  void cut_begins() override { told.push_back("begins " + std::to_string(read_file(path).size())); }
  void cut_ended(bool times_lost) override {
    told.push_back((times_lost ? "lost " : "ended ") + std::to_string(read_file(path).size()));
  }
};

// Runs the stage on `bytes` as found (`found_size` as the search saw it);
// `before_reopen` may change the file once it has been read.
template <typename Change>
Measured measure(const std::string& bytes, std::uint64_t found_size, bool trim,
                 Change before_reopen) {
  TempDir dir;
  const std::string path = dir.file("x.gif");
  write_file(path, bytes);
  CheckOptions o;
  o.trim = trim;
  Measured m;
  FileReport& r = m.report;
  r.path = r.open_path = path;
  r.name = "x.gif";
  r.file_size = found_size;
  GifStream s;
  EXPECT_TRUE(open_stream(s, path.c_str()));
  file_stamp(s.file, r.stamp);
  EXPECT_TRUE(file_identity(s.file, r.found));
  before_reopen(dir);
  CutHooks hooks(path);
  m.failure = measure_and_trim(s, r, o, hooks);
  EXPECT_EQ(s.file, no_file);  // closed on every path
  m.bytes_after = read_file(path);
  m.hooks = hooks.told;
  return m;
}

Measured measure(const std::string& bytes, bool trim) {
  return measure(bytes, bytes.size(), trim, [](const TempDir&) {});
}

// The run hears of a cut just before it and just after it (to hold the
// signals over it), and of nothing where no cut is made.
TEST(MeasureAndTrim, ImageSizeAndCut) {
  const std::string gif = std::string("GIF89a;", 7);
  struct Case {
    const char* what;
    std::string bytes;
    bool trim;
    std::uint64_t image_size;
    bool trimmed;
  } cases[] = {
      {"ends with its trailer, /t", gif, true, 7, false},
      {"excess, no /t", gif + std::string(3, '\0'), false, 7, false},
      {"excess, /t", gif + std::string(3, '\0'), true, 7, true},
      {"no ';', /t", "GIF89a", true, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Measured m = measure(c.bytes, c.trim);
    EXPECT_EQ(m.failure, Failure::none);
    EXPECT_EQ(m.report.image_size, c.image_size);
    EXPECT_EQ(m.report.trimmed, c.trimmed);
    EXPECT_EQ(m.bytes_after, c.trimmed ? c.bytes.substr(0, c.image_size) : c.bytes);
    const std::vector<std::string> cut = {"begins 10", "ended 7"};
    EXPECT_EQ(m.hooks, c.trimmed ? cut : std::vector<std::string>{});
  }
}

// The cut is only for the file that was inspected, as it was found: one
// that grew, shrank or was replaced meanwhile is left alone.
TEST(MeasureAndTrim, FileChangedSinceItWasFoundIsNotCut) {
  const std::string bytes = std::string("GIF89a;\0\0\0", 10);
  Measured m = measure(bytes, bytes.size() - 1, true, [](const TempDir&) {});
  EXPECT_FALSE(m.report.trimmed);
  EXPECT_EQ(m.bytes_after, bytes);

  const std::string other = std::string("GIF87a;\0\0\0", 10);  // the same size
  m = measure(bytes, bytes.size(), true, [&](const TempDir& dir) {
    write_file(dir.file("new"), other);
    ASSERT_EQ(::rename(dir.file("new").c_str(), dir.file("x.gif").c_str()), 0);
  });
  EXPECT_FALSE(m.report.trimmed);
  EXPECT_EQ(m.report.image_size, 7u);  // measured on the file that was read
  EXPECT_EQ(m.bytes_after, other);

  m = measure(bytes, bytes.size(), true, [&](const TempDir& dir) {
    write_file(dir.file("x.gif"), bytes + "x");  // same file, grown
  });
  EXPECT_FALSE(m.report.trimmed);
  EXPECT_EQ(m.bytes_after, bytes + "x");
  EXPECT_TRUE(m.hooks.empty());
}

// Written over in place with as many bytes (same device, inode and size):
// whether the clock moved on or not, the changed times or the moved ';'
// keep the cut off. A refused cut says so.
TEST(MeasureAndTrim, FileWrittenOverInPlaceIsNotCut) {
  const std::string bytes = std::string("GIF89a;\0\0\0", 10);
  struct Case {
    const char* what;
    std::string other;
    int wait_ms;  // before writing over: past the file system's clock step
  } cases[] = {
      {"trailer moved, at once", std::string("GIF89a\0;\0\0", 10), 0},
      {"trailer moved, later", std::string("GIF89a\0;\0\0", 10), 30},
      {"trailer in place, later", std::string("GIF87a;\0\0\0", 10), 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Measured m = measure(bytes, bytes.size(), true, [&](const TempDir& dir) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.wait_ms));
      const std::string path = dir.file("x.gif");
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, c.other.data(), c.other.size(), 0), ssize_t(c.other.size()));
      ::close(fd);
    });
    EXPECT_FALSE(m.report.trimmed);
    EXPECT_EQ(m.failure, Failure::could_not_open_update);
    EXPECT_EQ(m.bytes_after, c.other);
    EXPECT_TRUE(m.hooks.empty());  // the signals are never held for it
  }
}

}  // namespace
