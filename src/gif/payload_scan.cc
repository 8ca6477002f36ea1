#include "gif/payload_scan.h"

#include <algorithm>
#include <cstring>

namespace {

struct Marker {
  std::string_view bytes;  // lower case
  PayloadKind kind;
  bool after_trailer_only;
};

constexpr Marker markers[] = {
    {"<?php", PayloadKind::php, false},         {"<?=", PayloadKind::php, false},
    {"<script", PayloadKind::script, false},    {"javascript:", PayloadKind::script, false},
    {"<html", PayloadKind::html, false},        {"<body", PayloadKind::html, false},
    {"<iframe", PayloadKind::html, false},      {"<svg", PayloadKind::html, false},
    {"<object", PayloadKind::html, false},      {"<embed", PayloadKind::html, false},
    {"pk\x03\x04", PayloadKind::archive, true}, {"pk\x05\x06", PayloadKind::archive, true},
    {"gif87a", PayloadKind::gif, true},         {"gif89a", PayloadKind::gif, true},
};

constexpr std::uint8_t fold(std::uint8_t c) {
  return c >= 'A' && c <= 'Z' ? std::uint8_t(c - 'A' + 'a') : c;
}

// Whether a byte may begin a marker, in extensions and after the trailer.
struct Starts {
  bool in_extension[256] = {};
  bool after_trailer[256] = {};
  constexpr Starts() {
    for (const Marker& m : markers) {
      for (int c = 0; c < 256; ++c) {
        if (fold(std::uint8_t(c)) != std::uint8_t(m.bytes[0])) continue;
        after_trailer[c] = true;
        if (!m.after_trailer_only) in_extension[c] = true;
      }
    }
  }
};
constexpr Starts starts;

// A block of places at a time, for the stretches that are long (a file
// hidden after the trailer): whether a marker may begin at one of them, by
// its first two bytes. With bit 5 set, '<' and '?' stay themselves and the
// letters their lower case; the few other bytes that fold so are passed
// over by the full test. In the compiler's vectors, a few operations for
// a block: random bytes hold such a pair about once in 1,600 places, so
// most places are passed over a block at a time.
// Thirty-two where the processor's vectors are that wide (the x86-64-v3
// build); a vector wider than the processor's would be done byte by byte.
#if defined(__AVX2__)
constexpr std::size_t block = 32;
#else
constexpr std::size_t block = 16;
#endif
typedef std::uint8_t Places __attribute__((vector_size(block)));

template <bool after_trailer>
inline bool block_may_hold(const std::uint8_t* p) {  // reads p[0..block]
  Places first, second;
  std::memcpy(&first, p, block);
  std::memcpy(&second, p + 1, block);
  first |= 0x20;
  second |= 0x20;
  Places hit =
      (first == '<') & ((second == '?') | (second == 's') | (second == 'h') | (second == 'b') |
                        (second == 'i') | (second == 'o') | (second == 'e'));
  hit |= (first == 'j') & (second == 'a');
  if constexpr (after_trailer)
    hit |= ((first == 'p') & (second == 'k')) | ((first == 'g') & (second == 'i'));
  std::uint64_t words[block / 8];
  std::memcpy(words, &hit, sizeof words);
  std::uint64_t any = 0;
  for (std::uint64_t w : words) any |= w;
  return any != 0;
}

}  // namespace

std::string_view payload_words(PayloadKind kind) {
  switch (kind) {
    case PayloadKind::php: return "php";
    case PayloadKind::script: return "script";
    case PayloadKind::html: return "html";
    case PayloadKind::archive: return "archive";
    case PayloadKind::gif: return "gif";
    case PayloadKind::script_header: return "script header";
  }
  return "";
}

void PayloadScan::found(PayloadKind kind, std::uint64_t offset) {
  const std::size_t k = std::size_t(kind);
  if (seen_[k]) return;
  seen_[k] = true;
  places_[count_++] = {kind, offset};
}

void PayloadScan::screen(const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t at : {std::size_t{6}, std::size_t{7}}) {
    if (at + 2 <= size && bytes[at] == '/' && bytes[at + 1] == '*') {
      found(PayloadKind::script_header, at);
      return;
    }
  }
}

void PayloadScan::begin(bool after_trailer) {
  end();
  after_trailer_ = after_trailer;
}

void PayloadScan::check(const std::uint8_t* bytes, std::size_t size, std::size_t at,
                        std::uint64_t offset) {
  const std::uint8_t first = fold(bytes[at]);
  for (const Marker& m : markers) {
    if (std::uint8_t(m.bytes[0]) != first || (m.after_trailer_only && !after_trailer_)) continue;
    if (size - at < m.bytes.size()) continue;
    std::size_t i = 1;
    while (i < m.bytes.size() && fold(bytes[at + i]) == std::uint8_t(m.bytes[i])) ++i;
    if (i == m.bytes.size()) found(m.kind, offset);
  }
}

void PayloadScan::feed(const std::uint8_t* bytes, std::size_t size, std::uint64_t offset) {
  if (size == 0) return;
  const bool* may_start = after_trailer_ ? starts.after_trailer : starts.in_extension;
  if (pending_count_ > 0) {
    // The places left pending, now that bytes after them came: the stretch
    // goes on here, wherever these bytes lie in the file.
    std::uint8_t joined[2 * longest];
    std::uint64_t joined_at[2 * longest];
    std::memcpy(joined, pending_, pending_count_);
    std::memcpy(joined_at, pending_at_, pending_count_ * sizeof joined_at[0]);
    const std::size_t head = std::min(size, longest - 1);
    for (std::size_t i = 0; i < head; ++i) {
      joined[pending_count_ + i] = bytes[i];
      joined_at[pending_count_ + i] = offset + i;
    }
    const std::size_t joined_count = pending_count_ + head;
    std::size_t k = 0;
    for (; k < pending_count_ && joined_count - k >= longest; ++k)
      if (may_start[joined[k]]) check(joined, joined_count, k, joined_at[k]);
    if (k < pending_count_) {
      // Still too few after them: all of it waits for more.
      pending_count_ = joined_count - k;
      std::memmove(pending_, joined + k, pending_count_);
      std::memmove(pending_at_, joined_at + k, pending_count_ * sizeof joined_at[0]);
      return;
    }
  }
  const std::size_t whole = size >= longest ? size - longest + 1 : 0;
  std::size_t i = 0;
  for (; i + block <= whole; i += block) {
    if (!(after_trailer_ ? block_may_hold<true>(bytes + i) : block_may_hold<false>(bytes + i)))
      continue;
    for (std::size_t k = i; k < i + block; ++k)
      if (may_start[bytes[k]]) check(bytes, size, k, offset + k);
  }
  for (; i < whole; ++i)
    if (may_start[bytes[i]]) check(bytes, size, i, offset + i);
  pending_count_ = size - whole;
  for (std::size_t i = 0; i < pending_count_; ++i) {
    pending_[i] = bytes[whole + i];
    pending_at_[i] = offset + whole + i;
  }
}

void PayloadScan::end() {
  const bool* may_start = after_trailer_ ? starts.after_trailer : starts.in_extension;
  for (std::size_t k = 0; k < pending_count_; ++k)
    if (may_start[pending_[k]]) check(pending_, pending_count_, k, pending_at_[k]);
  pending_count_ = 0;
}

void PayloadScan::end_before(const std::uint8_t* next, std::size_t size) {
  const bool* may_start = after_trailer_ ? starts.after_trailer : starts.in_extension;
  std::uint8_t joined[2 * longest];
  std::memcpy(joined, pending_, pending_count_);
  const std::size_t head = std::min(size, longest - 1);
  std::memcpy(joined + pending_count_, next, head);
  for (std::size_t k = 0; k < pending_count_; ++k)
    if (may_start[joined[k]]) check(joined, pending_count_ + head, k, pending_at_[k]);
  pending_count_ = 0;
}
