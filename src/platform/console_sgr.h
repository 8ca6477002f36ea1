// The SGR escape sequence that shows a PC text attribute on a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct SgrText {
  char bytes[16] = {};
  std::size_t length = 0;
  std::string_view view() const { return {bytes, length}; }
};

// Attribute 7 is the terminal's own default (SGR 0), so restoring the
// start-up attribute gives the user back their colours. Any other attribute
// resets, then sets foreground (bits 0-3) and background (bits 4-6); bit 7
// (blink) is not shown.
inline SgrText console_sgr_text(std::uint8_t attr) {
  SgrText out;
  auto put = [&out](std::string_view s) {
    for (char c : s) out.bytes[out.length++] = c;
  };
  auto put_number = [&out](unsigned v) {  // 30..97: always two digits
    out.bytes[out.length++] = static_cast<char>('0' + v / 10);
    out.bytes[out.length++] = static_cast<char>('0' + v % 10);
  };
  // PC colours put blue in bit 0 and red in bit 2; ANSI the other way round.
  auto pc_to_ansi = [](unsigned c) { return (c & 2u) | ((c & 1u) << 2) | ((c & 4u) >> 2); };

  if (attr == 7) {
    put("\x1b[0m");
    return out;
  }
  const unsigned fg = attr & 0x0Fu;
  const unsigned bg = (attr >> 4) & 0x07u;
  put("\x1b[0;");
  put_number(fg < 8 ? 30 + pc_to_ansi(fg) : 90 + pc_to_ansi(fg - 8));
  put(";");
  put_number(40 + pc_to_ansi(bg));
  put("m");
  return out;
}
