#include "gif/payload_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::uint8_t* bytes_of(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// `text` fed as one stretch in pieces of `piece` bytes, each piece placed
// as if a length byte stood before it: piece i starts at 100 + i * (piece + 1).
std::vector<std::pair<std::string, std::uint64_t>> scan(const std::string& text, bool after_trailer,
                                                        std::size_t piece) {
  PayloadScan s;
  s.begin(after_trailer);
  std::uint64_t offset = 100;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::size_t n = std::min(piece, text.size() - at);
    s.feed(bytes_of(text) + at, n, offset);
    offset += n + 1;
  }
  s.end();
  std::vector<std::pair<std::string, std::uint64_t>> places;
  for (std::size_t i = 0; i < s.count(); ++i)
    places.emplace_back(std::string(payload_words(s.place(i).kind)), s.place(i).offset);
  return places;
}

// Where byte `i` of the text lies when fed in pieces of `piece`.
std::uint64_t placed(std::size_t i, std::size_t piece) {
  return 100 + i / piece * (piece + 1) + i % piece;
}

TEST(PayloadScan, EachMarkerInEitherCaseInEveryPieceSize) {
  struct Case {
    std::string text;
    bool after_trailer;
    std::vector<std::pair<std::string, std::size_t>> found;  // kind, index in text
  };
  const std::vector<Case> cases = {
      {"x<?php echo 1 ?>", false, {{"php", 1}}},
      {"<?= 1 ?>", false, {{"php", 0}}},
      {"a<ScRiPt>alert(1)</script>", false, {{"script", 1}}},
      {"href=JAVASCRIPT:alert(1)", false, {{"script", 5}}},
      {"<HTML><body>", false, {{"html", 0}}},
      {"..<iframe src=x>", false, {{"html", 2}}},
      {"<svg onload=x>", false, {{"html", 0}}},
      {"<object>", false, {{"html", 0}}},
      {"<embed>", false, {{"html", 0}}},
      {std::string("PK\x03\x04", 4) + "zip", true, {{"archive", 0}}},
      {std::string("..pk\x05\x06", 6), true, {{"archive", 2}}},
      {std::string("PK\x03\x04", 4), false, {}},  // archives only after the trailer
      {"GIF89a", true, {{"gif", 0}}},
      {"xgif87a", true, {{"gif", 1}}},
      {"GIF89a", false, {}},
      {"<?ph", false, {}},
      {"javascript", false, {}},
      {"<scrip", false, {}},
      // The first place of each kind, in the order found.
      {"<svg><?=<svg><?php<script>", false, {{"html", 0}, {"php", 5}, {"script", 18}}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {1, 2, 3, 5, 7, 10, 11, 12, 255}) {
      std::vector<std::pair<std::string, std::uint64_t>> expected;
      for (const auto& [kind, index] : c.found) expected.emplace_back(kind, placed(index, piece));
      EXPECT_EQ(scan(c.text, c.after_trailer, piece), expected)
          << c.text << ", pieces of " << piece;
    }
  }
}

// A long stretch is passed over a block of places at a time, with the
// processor's widest lookups and without: every marker, in either case, is
// found at every place of a block, across two blocks and at the very end,
// and archives and GIFs only after the trailer.
TEST(PayloadScan, LongStretchesAtEveryPlace) {
  const std::pair<std::string, bool> markers[] = {
      {"<?php", false},
      {"<?=", false},
      {"<script", false},
      {"javascript:", false},
      {"<html", false},
      {"<body", false},
      {"<iframe", false},
      {"<svg", false},
      {"<object", false},
      {"<embed", false},
      {std::string("pk\x03\x04", 4), true},
      {std::string("pk\x05\x06", 4), true},
      {"gif87a", true},
      {"gif89a", true},
  };
  auto upper = [](std::string m) {
    for (char& c : m)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return m;
  };
  std::vector<std::size_t> places;
  for (std::size_t at = 0; at < 70; ++at) places.push_back(at);
  for (std::size_t back = 1; back <= 12; ++back) places.push_back(1000 - back);
  for (const bool wide : {true, false}) {
    const bool used = payload_scan_wide_lookups(wide);
    for (const auto& [lower, archive_or_gif] : markers) {
      for (const std::string& marker : {lower, upper(lower)}) {
        for (const bool after_trailer : {true, false}) {
          for (const std::size_t at : places) {
            if (at + marker.size() > 1000) continue;
            std::string text(1000, '\x1c');  // folds to '<' and is none
            text.replace(at, marker.size(), marker);
            PayloadScan s;
            s.begin(after_trailer);
            s.feed(bytes_of(text), text.size(), 0);
            s.end();
            const bool expected = after_trailer || !archive_or_gif;
            ASSERT_EQ(s.count(), expected ? 1u : 0u)
                << marker << " at " << at << (used ? ", wide" : "")
                << (after_trailer ? ", after the trailer" : "");
            if (expected) {
              EXPECT_EQ(s.place(0).offset, at) << marker;
            }
          }
        }
      }
    }
  }
  payload_scan_wide_lookups(true);
}

// A marker is looked for within one stretch only: the end of one extension
// does not join the next.
TEST(PayloadScan, StretchesAreNotJoined) {
  PayloadScan s;
  s.begin(false);
  s.feed(bytes_of("<scr"), 4, 10);
  s.begin(false);
  s.feed(bytes_of("ipt>"), 4, 20);
  s.end();
  EXPECT_FALSE(s.any());
  s.begin(true);
  s.feed(bytes_of("<?"), 2, 30);
  s.feed(bytes_of("="), 1, 40);
  s.end();
  ASSERT_EQ(s.count(), 1u);
  EXPECT_EQ(s.place(0).offset, 30u);
}

TEST(PayloadScan, SignatureReadAsAScript) {
  struct Case {
    std::string head;
    bool found;
    std::uint64_t offset;
  };
  const Case cases[] = {
      {"GIF89a/*\x01\x00\x80\x00\x00", true, 6},
      {"GIF89a=/*\x00\x80\x00\x00", true, 7},
      {"GIF89a\x2f\x00*\x00\x80\x00\x00", false, 0},
      {"GIF89a\x01\x00\x01\x00\x80\x00\x00", false, 0},
      {"GIF89a/", false, 0},
  };
  for (const Case& c : cases) {
    PayloadScan s;
    s.screen(bytes_of(c.head), c.head.size());
    ASSERT_EQ(s.any(), c.found) << c.head;
    if (c.found) {
      EXPECT_EQ(s.place(0).kind, PayloadKind::script_header);
      EXPECT_EQ(s.place(0).offset, c.offset);
    }
  }
}

}  // namespace
