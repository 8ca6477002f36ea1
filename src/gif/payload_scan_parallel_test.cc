#include "gif/payload_scan_parallel.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "harness/fixture.h"

namespace {

using Places = std::vector<std::pair<PayloadKind, std::uint64_t>>;

Places places_of(const PayloadScan& s) {
  Places p;
  for (std::size_t i = 0; i < s.count(); ++i) p.emplace_back(s.place(i).kind, s.place(i).offset);
  return p;
}

// What one feed of the bytes from `from` on finds, after `before` (the
// stretch's bytes up to `from`) was fed, and what the scan side by side
// finds after the same.
std::pair<Places, Places> both_ways(const std::string& bytes, std::size_t from, unsigned threads) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  PayloadScan one, many;
  for (PayloadScan* s : {&one, &many}) {
    s->begin(true);
    s->feed(b, from, 0);
  }
  one.feed(b + from, bytes.size() - from, from);
  one.end();

  TempDir dir;
  const std::string path = dir.file("rest");
  write_file(path, bytes);
  const FileHandle f = file_open_read(path.c_str());
  EXPECT_NE(f, no_file);
  std::uint64_t read = 0;
  EXPECT_TRUE(scan_side_by_side(f, from, bytes.size(), threads, many, read));
  file_close(f);
  EXPECT_GE(read, bytes.size() - from);  // pieces overlap
  many.end();
  return {places_of(one), places_of(many)};
}

// Markers planted where pieces meet (every 64 KiB): split across the
// boundary, ending at it, beginning at it; and one across `from`, whose
// start the sequential part left pending.
TEST(ScanSideBySide, FindsWhatOneFeedFinds) {
  std::mt19937 random(7);
  std::string bytes(3 * 256 * 1024 + 777, '\0');
  // Random bytes, but no '<': only the planted scripts are found.
  for (char& c : bytes) {
    c = static_cast<char>(random() % 256);
    if (c == '<') c = ' ';
  }
  const std::size_t from = 1000;
  const std::size_t piece = 64 * 1024;
  struct Plant {
    std::size_t at;
    const char* marker;
  };
  const Plant plants[] = {
      {from - 3, "<ScRiPt"},             // begins before `from`
      {from + piece - 2, "<?php"},       // across the first boundary
      {from + 2 * piece - 6, "gif89a"},  // ends at the second
      {from + 2 * piece, "PK\x03\x04"},  // begins at it
      {from + 2 * piece + 40, "<?php"},  // a second php: not kept
      {bytes.size() - 6, "<html"},       // ends a byte before the end
  };
  for (const Plant& p : plants) bytes.replace(p.at, std::string(p.marker).size(), p.marker);
  for (unsigned threads : {1u, 2u, 5u}) {
    const auto [one, many] = both_ways(bytes, from, threads);
    EXPECT_EQ(many, one) << threads << " threads";
    ASSERT_EQ(one.size(), 5u);
    EXPECT_EQ(one[0].first, PayloadKind::script);
  }
}

TEST(ScanSideBySide, ARestWithNothingHiddenFindsNothing) {
  std::string bytes(600 * 1024, 'x');
  const auto [one, many] = both_ways(bytes, 10, 4);
  EXPECT_TRUE(one.empty());
  EXPECT_EQ(many, one);
}

}  // namespace
