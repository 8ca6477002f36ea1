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

// How many of the places p[0..n) are passed over a block at a time, in
// the baseline vectors: a multiple of the block, reading p[0..result + 1).
template <bool after_trailer>
std::size_t quiet_places(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i + block <= n && !block_may_hold<after_trailer>(p + i)) i += block;
  return i;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Where the processor has 32-byte vectors and their byte table lookup
// (AVX2), whatever the build targets: each byte's place in the markers'
// first two bytes is looked up by its two halves, sixteen entries each, so
// that a block of 32 places costs a dozen operations instead of thirty.
// Bits of the lookups: 1 '<' and what may follow it (? s h b i o e), 2 'j'
// then 'a', 4 'p' then 'k', 8 'g' then 'i', either case. The halves' bits
// are and-ed, so a few other bytes pass too; the full test sorts them out.
typedef char Lookup __attribute__((vector_size(32)));
typedef long long Words __attribute__((vector_size(32)));
typedef unsigned long long Shifted __attribute__((vector_size(32)));

// The first byte by its low half: '<' C, 'j' A, 'p' 0, 'g' 7; by its high
// half: '<' 3, j and g 4 or 6, p 5 or 7. Each table stands in both 16-byte
// halves of the vector, as the lookup is made in each half.
constexpr Lookup first_low_any = {4, 0, 0, 0, 0, 0, 0, 8, 0, 0, 2, 0, 1, 0, 0, 0,
                                  4, 0, 0, 0, 0, 0, 0, 8, 0, 0, 2, 0, 1, 0, 0, 0};
constexpr Lookup first_low_extension = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0};
constexpr Lookup first_high = {0, 0, 0, 1, 10, 4, 10, 4, 0, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 1, 10, 4, 10, 4, 0, 0, 0, 0, 0, 0, 0, 0};
// The second byte by its low half: ? and o F, s 3, h 8, b 2, i 9, e 5, a 1,
// k B; by its high half: ? 3, s 5 or 7, the other letters 4 or 6.
constexpr Lookup second_low = {0, 2, 1, 1, 0, 1, 0, 0, 1, 9, 0, 4, 0, 0, 0, 1,
                               0, 2, 1, 1, 0, 1, 0, 0, 1, 9, 0, 4, 0, 0, 0, 1};
constexpr Lookup second_high = {0, 0, 0, 1, 15, 1, 15, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 1, 15, 1, 15, 1, 0, 0, 0, 0, 0, 0, 0, 0};

__attribute__((target("avx2"))) std::size_t quiet_places_avx2(const std::uint8_t* p, std::size_t n,
                                                              bool after_trailer) {
  const Lookup first_low = after_trailer ? first_low_any : first_low_extension;
  const Lookup low_half = Lookup{} + 0x0F;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    Lookup a, b;
    std::memcpy(&a, p + i, 32);
    std::memcpy(&b, p + i + 1, 32);
    const Lookup a_high = (Lookup)((Shifted)a >> 4) & low_half;
    const Lookup b_high = (Lookup)((Shifted)b >> 4) & low_half;
    const Lookup hit = __builtin_ia32_pshufb256(first_low, a & low_half) &
                       __builtin_ia32_pshufb256(first_high, a_high) &
                       __builtin_ia32_pshufb256(second_low, b & low_half) &
                       __builtin_ia32_pshufb256(second_high, b_high);
    if (!__builtin_ia32_ptestz256((Words)hit, (Words)hit)) break;
  }
  return i;
}

bool processor_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
bool have_avx2 = processor_has_avx2();
#else
bool processor_has_avx2() { return false; }
bool have_avx2 = false;
std::size_t quiet_places_avx2(const std::uint8_t*, std::size_t, bool) { return 0; }
#endif

// How many of the places p[0..n) begin no marker, found a block at a time
// (a multiple of a block); reads p[0..result + 1).
std::size_t quiet_prefix(const std::uint8_t* p, std::size_t n, bool after_trailer) {
  if (have_avx2) return quiet_places_avx2(p, n, after_trailer);
  return after_trailer ? quiet_places<true>(p, n) : quiet_places<false>(p, n);
}

}  // namespace

bool payload_scan_wide_lookups(bool on) {
  have_avx2 = on && processor_has_avx2();
  return have_avx2;
}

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
  for (;;) {
    i += quiet_prefix(bytes + i, whole - i, after_trailer_);
    if (i + block > whole) break;
    // A block that may hold one, place by place.
    for (const std::size_t end = i + block; i < end; ++i)
      if (may_start[bytes[i]]) check(bytes, size, i, offset + i);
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
