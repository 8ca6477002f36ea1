// Script, markup and archives hidden in a GIF, where a decoder passes over
// bytes without looking: the data of comment, plain-text and application
// extensions (each extension's sub-blocks joined, so that a marker split
// across two is found), every byte after the first trailer, and the
// signature read as the start of a script. ASCII letters match in either
// case. Only the first place of each kind is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

enum class PayloadKind : std::uint8_t { php, script, html, archive, gif, script_header };
constexpr std::size_t payload_kinds = 6;

// The kind as the results line names it: "php", "script", "html",
// "archive", "gif", "script header".
std::string_view payload_words(PayloadKind kind);

// Long stretches are passed over with the processor's widest byte lookups
// where it has them (AVX2), else with the baseline vectors: on by default;
// tests turn it off to check the other way too. Whether they are in use.
bool payload_scan_wide_lookups(bool on);

struct PayloadPlace {
  PayloadKind kind = PayloadKind::php;
  std::uint64_t offset = 0;  // of the marker's first byte
};

class PayloadScan {
 public:
  // The screen's first bytes, from the file's start: "/*" at offset 6 or 7
  // (GIF89a/*, GIF89a=/*) makes the signature a script's opening comment.
  void screen(const std::uint8_t* bytes, std::size_t size);

  // A new stretch of joined bytes: one extension's data, or what follows
  // the first trailer (`after_trailer`: archives and GIFs are looked for
  // there only). Ends the stretch before it.
  void begin(bool after_trailer);
  // The stretch's next bytes, the first at file offset `offset`.
  void feed(const std::uint8_t* bytes, std::size_t size, std::uint64_t offset);
  // The stretch is over: a marker that ends at its last byte is found too.
  void end();
  // The stretch goes on in scans of its own (side by side, see
  // gif/payload_scan_parallel.h): the places still pending are looked at
  // with `next`, the bytes that follow them, and then let go.
  void end_before(const std::uint8_t* next, std::size_t size);
  // A place that a scan of a later part of the stretch found.
  void add(PayloadKind kind, std::uint64_t offset) { found(kind, offset); }

  // Forgets what was found: a walk begins afresh.
  void clear() { *this = PayloadScan{}; }

  // The places found, one per kind, in the order found.
  std::size_t count() const { return count_; }
  const PayloadPlace& place(std::size_t i) const { return places_[i]; }
  bool any() const { return count_ > 0; }

 private:
  // The longest marker: "javascript:".
  static constexpr std::size_t longest = 11;

  void check(const std::uint8_t* bytes, std::size_t size, std::size_t at, std::uint64_t offset);
  void found(PayloadKind kind, std::uint64_t offset);

  bool after_trailer_ = false;
  // The stretch's last bytes whose places are not yet looked at: fewer than
  // `longest` came after them.
  std::uint8_t pending_[longest - 1] = {};
  std::uint64_t pending_at_[longest - 1] = {};
  std::size_t pending_count_ = 0;
  std::array<PayloadPlace, payload_kinds> places_{};
  std::array<bool, payload_kinds> seen_{};
  std::size_t count_ = 0;
};
