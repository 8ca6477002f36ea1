// The shortcuts taken for speed must not change a single result: each is
// checked here against a plain model of what it replaces (the walk and the
// mark: the plain reading the fuzz target also uses), on inputs made to
// reach it (long runs of sub-blocks across buffers, cuts anywhere, plain
// names with case variants, trailers near buffer ends).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gif/failures.h"
#include "gif/trailing.h"
#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/reading_stages.h"
#include "harness/recorded_events.h"
#include "platform/dir_search.h"
#include "platform/dos_wildcard.h"
#include "reference/plain_reading.h"

namespace {

struct Rng {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
  int between(int lo, int hi) { return lo + static_cast<int>(next() % unsigned(hi - lo + 1)); }
};

// Sub-blocks of `payload` bytes whose lengths come from `lengths`.
void append_sub_blocks(std::string& out, Rng& rng, std::size_t payload, int min_len, int max_len,
                       int zero_per_mille) {
  while (payload > 0) {
    std::size_t n = static_cast<std::size_t>(rng.between(min_len, max_len));
    n = std::min(n, payload);
    out.push_back(static_cast<char>(n));
    for (std::size_t i = 0; i < n; ++i)
      out.push_back(
          static_cast<char>(rng.between(0, 999) < zero_per_mille ? 0 : rng.next() & 0xFF));
    payload -= n;
  }
  out.push_back('\0');
}

// A GIF of images and extensions whose data runs are long enough to take
// the guessing walk, across several buffers.
std::string long_run_gif(Rng& rng) {
  std::string gif = gifgen::GifBuilder{}
                        .header("GIF89a", 8, 8, gifgen::screen_flags(true, 2))
                        .color_table(4)
                        .data;
  const int blocks = rng.between(1, 6);
  for (int k = 0; k < blocks; ++k) {
    static constexpr int shapes[][2] = {{1, 10}, {1, 3}, {255, 255}, {1, 255}, {100, 255}, {1, 1}};
    const auto& shape = shapes[rng.between(0, 5)];
    const std::size_t payload =
        static_cast<std::size_t>(rng.between(1, 3 * int(stream_buffer_size) / 2));
    const int zeros = rng.between(0, 40);
    if (rng.between(0, 3) == 0) {
      gif += "\x21\xFE";
    } else {
      const int packed = rng.between(0, 7) | (rng.between(0, 1) ? 0x40 : 0);
      gif +=
          gifgen::GifBuilder{}.byte(0x2C).word(0).word(0).word(8).word(8).byte(packed).byte(8).data;
    }
    append_sub_blocks(gif, rng, payload, shape[0], shape[1], zeros);
  }
  gif.push_back(';');
  return gif;
}

TEST(FastPaths, WalkOfLongSubBlockRunsIsTheByteByByteWalk) {
  Rng rng{12345};
  for (int file = 0; file < 12; ++file) {
    const std::string whole = long_run_gif(rng);
    const std::size_t body = 13 + 12;  // header and a 4-colour table
    std::vector<std::size_t> cuts = {whole.size()};
    for (int i = 0; i < 3; ++i) cuts.push_back(body + rng.next() % (whole.size() - body));
    for (std::size_t cut : {stream_buffer_size - 1, stream_buffer_size, stream_buffer_size + 1})
      if (cut < whole.size()) cuts.push_back(cut);
    // A length byte somewhere in the middle made zero ends its run early.
    std::string early = whole;
    early[body + rng.next() % (whole.size() - body)] = '\0';

    for (const std::string* bytes : {&whole, static_cast<const std::string*>(&early)}) {
      for (std::size_t cut : cuts) {
        const std::string cut_bytes = bytes->substr(0, cut);
        const reference::Walk want = reference::walk(cut_bytes, body, 4);
        const StageResult got = run_reading_stages(cut_bytes);
        ASSERT_EQ(got.failure, want.failure) << "file " << file << " cut " << cut;
        EXPECT_EQ(got.report.colors, want.colors) << "file " << file << " cut " << cut;
        EXPECT_EQ(!got.rows.empty() && got.rows.back(), want.interlaced)
            << "file " << file << " cut " << cut;
      }
    }
  }
}

// With the probe on, the walk is made while the probe scans (rows kept
// back): the walk's result and the mark must be what each gives alone.
TEST(FastPaths, WalkMadeWhileTheProbeScansIsTheWalk) {
  Rng rng{777};
  const std::string mark = "\x21\xFF\x0BGIFLITE1.0\x00";
  CheckOptions probe;
  probe.giflite_check = true;
  for (int file = 0; file < 10; ++file) {
    std::string whole = long_run_gif(rng);
    const std::size_t body = 13 + 12;
    // No 0x21 before the data, a mark at the end, or "GIFLITE" bytes where
    // a scan reads them as a mark.
    const int kind = rng.between(0, 2);
    if (kind == 1) whole.insert(whole.size() - 1, mark);
    if (kind == 2)
      whole.replace(body + rng.next() % (whole.size() - body - 12), 12, mark.substr(0, 12));
    for (std::size_t cut : {whole.size(), body + rng.next() % (whole.size() - body)}) {
      const std::string bytes = whole.substr(0, cut);
      const reference::Walk want = reference::walk(bytes, body, 4);
      const StageResult got = run_reading_stages(bytes, probe);
      ASSERT_EQ(got.failure, want.failure) << "file " << file << " cut " << cut;
      EXPECT_EQ(got.report.colors, want.colors) << "file " << file;
      EXPECT_EQ(!got.rows.empty() && got.rows.back(), want.interlaced) << "file " << file;
      const int table_end = static_cast<unsigned char>(bytes[body - 1]);
      EXPECT_EQ(got.report.giflite, reference::giflite_mark(bytes, body, table_end))
          << "file " << file << " kind " << kind;
      EXPECT_EQ(got.walk_start, body);
    }
  }
}

// The image size of a file whose last ';' may lie in the part the walk left
// in the buffer, just before it, or nowhere; with and without the walk.
TEST(FastPaths, LastTrailerIsFoundWhereverTheReadingEnded) {
  const std::string gif = gifgen::minimal_gif();
  for (bool walk : {true, false}) {
    for (std::size_t excess : {std::size_t{0}, std::size_t{1}, stream_buffer_size - gif.size(),
                               stream_buffer_size - gif.size() + 1, 2 * stream_buffer_size + 7}) {
      // The walk passes only a second trailer right after the first;
      // without it the trailer itself may go, and a ';' lie anywhere.
      for (int where : {0, 1, 2, 3}) {
        if (walk && where > 1) continue;
        std::string bytes = gif + std::string(excess, '\0');
        std::size_t want = gif.size();
        if (where == 1 && excess > 0) bytes[want++] = ';';
        if (!walk) bytes[gif.size() - 1] = '\0';
        if (where == 0 && !walk) want = bytes.size();  // no ';' at all
        if (where == 2 && bytes.size() > stream_buffer_size) want = stream_buffer_size + 1;
        if (where == 3 && excess > 1) want = bytes.size() - 1;
        if (where >= 2) bytes[want - 1] = ';';

        TempDir dir;
        const std::string path = dir.file("t.gif");
        write_file(path, bytes);
        CheckOptions o;
        o.skip_integrity = !walk;
        FileReport r;
        r.file_size = bytes.size();
        GifStream s;
        ASSERT_TRUE(open_stream(s, path.c_str()));
        RecordedEvents events;
        ASSERT_EQ(read_stages(s, r, o, events), Failure::none) << excess << " " << where;
        CheckHooks none;
        ASSERT_EQ(measure_and_trim(s, r, o, none), Failure::none);
        EXPECT_EQ(r.image_size, want)
            << "walk " << walk << " excess " << excess << " where " << where;
      }
    }
  }
}

using Found = std::vector<std::pair<std::string, std::uint64_t>>;

Found search_all(const std::string& pattern) {
  Found found;
  SearchRecord rec;
  for (int rc = dir_search_first(pattern, rec); rc == 0; rc = dir_search_next(rec))
    found.emplace_back(rec.name, rec.size);
  return found;
}

// The directory read whole and matched name by name, in byte order but for
// the name exactly as typed.
Found model_search(const std::string& dir, const std::string& wildcard) {
  Found found;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return found;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    struct stat st {};
    if (name[0] == '.' || !dos_wildcard_match(wildcard, name)) continue;
    if (stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found.emplace_back(name, static_cast<std::uint64_t>(st.st_size));
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  // A plain name exactly as typed comes first: it is the file the user named.
  const auto exact =
      std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first == wildcard; });
  if (exact != found.end()) std::rotate(found.begin(), exact, exact + 1);
  return found;
}

TEST(FastPaths, PlainNamesFindEveryCaseVariant) {
  TempDir dir;
  const std::string d = dir.file("");
  for (const char* name : {"pic.gif", "PIC.GIF", "Pic.gif", "pIc.GiF", "other.gif", "12345.678",
                           "x.gif", "abcdefghi.gif", "ABCDEFGHI.GIF", "a.b.c"})
    write_file(d + name, name);
  ASSERT_EQ(mkdir((d + "PIC.gif").c_str(), 0755), 0);     // a directory never matches
  ASSERT_EQ(symlink("x.gif", (d + "X.GIF").c_str()), 0);  // the same file twice
  ASSERT_EQ(symlink("missing", (d + "Other.gif").c_str()), 0);

  for (const char* typed : {"pic.gif", "PIC.GIF", "pIC.gif", "other.gif", "OTHER.GIF", "x.gif",
                            "12345.678", "abcdefghi.gif", "a.b.c", "A.B.C", "missing.gif", "pic.gi",
                            "pic.", ".pic", "pic.gif.", "pic"}) {
    EXPECT_EQ(search_all(d + typed), model_search(d.substr(0, d.size() - 1), typed)) << typed;
  }
  EXPECT_EQ(search_all(d + "PIC.GIF").size(), 4u);
  EXPECT_EQ(search_all(d + "nodir/pic.gif"), Found{});
}

}  // namespace
