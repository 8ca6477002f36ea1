#include "harness/screen.h"

#include <algorithm>
#include <optional>

namespace {

constexpr char kEsc = '\x1b';
constexpr std::size_t kMaxSequence = 64;  // longer is garbage, not a sequence

// cell() returns a reference, so its answer for a position outside needs an object that outlives
// the call.
const Cell kBlank{};

// ANSI colour numbers and PC colour numbers differ by bits 0 and 2.
int ansi_to_pc(int n) { return ((n & 1) << 2) | (n & 2) | ((n & 4) >> 2); }

std::string right_trimmed(const std::vector<Cell>& row) {
  std::string s;
  for (const Cell& c : row) s.push_back(c.ch);
  // For an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole string is
  // erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Splits SGR parameters; empty ones mean 0. Nothing for a malformed list.
std::optional<std::vector<int>> sgr_codes(std::string_view params) {
  std::vector<int> codes;
  int value = 0;
  int digits = 0;
  for (char ch : params) {
    if (ch == ';') {
      codes.push_back(value);
      value = 0;
      digits = 0;
    } else if (ch >= '0' && ch <= '9' && digits < 4) {
      value = value * 10 + (ch - '0');
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  // The last value has no ';' after it, so it is added here. The list is thus never empty: ""
  // gives {0} and "1;" gives {1, 0}.
  codes.push_back(value);
  return codes;
}

}  // namespace

// A size of at least 1 by 1 keeps the starting cursor (0, 0) valid. grid_ is built from rows_ and
// cols_, so they must stay declared before it.
Screen::Screen(int rows, int cols)
    : rows_(std::max(rows, 1)),
      cols_(std::max(cols, 1)),
      grid_(rows_, Row(cols_)) {}

void Screen::feed(std::string_view bytes) {
  for (char ch : bytes) {
    switch (parse_) {
      case Parse::text:
        if (ch == kEsc) {
          parse_ = Parse::escape;
          sequence_.assign(1, ch);
        } else if (static_cast<unsigned char>(ch) < 0x20 || ch == '\x7f') {
          handle_control(ch);
        } else {
          put_printable(ch);
        }
        break;
      case Parse::escape:
      case Parse::csi: handle_escape_byte(ch); break;
    }
  }
}

void Screen::handle_control(char ch) {
  if (ch == '\r') {
    col_ = 0;
    wrap_pending_ = false;
  } else if (ch == '\n') {
    line_feed();
  } else {
    unknown_.emplace_back(1, ch);  // BS, TAB, BEL...: the program writes none
  }
}

void Screen::handle_escape_byte(char ch) {
  const auto u = static_cast<unsigned char>(ch);
  // Escape and CSI bodies alike are made of 0x20..0x7e: intermediates,
  // parameters, then one final byte.
  const bool fits = u >= 0x20 && u <= 0x7e;
  if (!fits || sequence_.size() >= kMaxSequence) {
    // Interrupted sequence: keep what came so far, then treat the byte anew.
    unknown_.push_back(sequence_);
    sequence_.clear();
    // The state must be text before the byte is fed again: an ESC then starts a new sequence, and
    // the recursion ends after one level.
    parse_ = Parse::text;
    feed(std::string_view(&ch, 1));
    return;
  }
  sequence_.push_back(ch);
  if (parse_ == Parse::escape) {
    if (ch == '[' && sequence_.size() == 2) {
      parse_ = Parse::csi;
    } else if (u >= 0x30) {  // final byte of a non-CSI escape
      unknown_.push_back(sequence_);
      sequence_.clear();
      parse_ = Parse::text;
    }
    return;
  }
  if (u >= 0x40) finish_csi();  // CSI final byte
}

void Screen::finish_csi() {
  const char final_byte = sequence_.back();
  const std::string_view params = std::string_view(sequence_).substr(2, sequence_.size() - 3);
  bool understood = false;
  if (final_byte == 'm') {
    understood = apply_sgr(params);
  } else if (final_byte == 'K' && (params.empty() || params == "0")) {
    // Erase to end of line in the current attribute; the cursor stays.
    Row& row = grid_[row_];
    for (int c = col_; c < cols_; ++c) row[c] = Cell{' ', attr_};
    wrap_pending_ = false;
    understood = true;
  }
  if (!understood && console_redraws_) understood = apply_console_redraw(final_byte, params);
  if (!understood) unknown_.push_back(sequence_);
  sequence_.clear();
  parse_ = Parse::text;
}

bool Screen::apply_console_redraw(char final_byte, std::string_view params) {
  if ((final_byte == 'l' || final_byte == 'h') && params == "?25")
    return true;            // cursor hidden while the console draws, then shown
  if (final_byte == 'C') {  // cursor forward, over blanks it does not draw
    const auto n = sgr_codes(params);
    if (!n || n->size() != 1) return false;
    col_ = std::min(col_ + std::max((*n)[0], 1), cols_ - 1);
    wrap_pending_ = false;
    return true;
  }
  if (final_byte == 'H' || final_byte == 'f') {
    const auto at = sgr_codes(params);  // "row;col", both from 1; empty = 1
    if (!at || at->size() > 2) return false;
    const int row = std::max((*at)[0], 1);
    const int col = at->size() == 2 ? std::max((*at)[1], 1) : 1;
    row_ = std::min(row, rows_) - 1;
    col_ = std::min(col, cols_) - 1;
    wrap_pending_ = false;
    return true;
  }
  return false;
}

bool Screen::apply_sgr(std::string_view params) {
  const auto codes = sgr_codes(params);
  if (!codes) return false;
  // Works on a copy, so a list with one unsupported code changes nothing: "31;1" leaves the colour
  // as it was.
  std::uint8_t attr = attr_;
  for (int code : *codes) {
    if (code == 0) {
      attr = 7;
    } else if (code >= 30 && code <= 37) {
      attr = (attr & 0xf0) | ansi_to_pc(code - 30);
    } else if (code >= 90 && code <= 97) {
      // The bright colours set bit 3 of the foreground: 91 gives 8 + 4 = 12, so attribute 0x07
      // becomes 0x0c.
      attr = (attr & 0xf0) | (8 + ansi_to_pc(code - 90));
    } else if (code == 39) {
      attr = (attr & 0xf0) | 7;
    } else if (code >= 40 && code <= 47) {
      attr = (attr & 0x8f) | (ansi_to_pc(code - 40) << 4);
    } else if (code == 49) {
      attr = attr & 0x8f;
    } else {
      return false;  // bold, blink, 256 colours...: not what the program writes
    }
  }
  attr_ = attr;
  return true;
}

void Screen::put_printable(char ch) {
  // The wrap waits for the next printable byte. A full row followed by "\r\n" therefore moves down
  // one line, not two.
  if (wrap_pending_) {
    col_ = 0;
    wrap_pending_ = false;
    line_feed();
  }
  grid_[row_][col_] = Cell{ch, attr_};
  if (col_ + 1 < cols_) {
    ++col_;
  } else {
    wrap_pending_ = true;  // xterm keeps the cursor on the last column
  }
}

// The column is kept, so '\n' without '\r' continues below the same column.
void Screen::line_feed() {
  wrap_pending_ = false;
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  // At the bottom the grid shifts up instead of row_ moving. The new row has default cells,
  // whatever the current attribute.
  history_.push_back(std::move(grid_.front()));
  grid_.erase(grid_.begin());
  grid_.emplace_back(cols_);
}

std::vector<std::string> Screen::lines() const {
  std::vector<std::string> out;
  out.reserve(history_.size() + grid_.size());
  for (const Row& row : history_) out.push_back(right_trimmed(row));
  for (const Row& row : grid_) out.push_back(right_trimmed(row));
  // Only rows still on the screen may be dropped; blank rows in the history stay, which keeps line
  // numbers in step with cell().
  const std::size_t kept = history_.size();
  while (out.size() > kept && out.back().empty()) out.pop_back();
  return out;
}

std::string Screen::text() const {
  std::string s;
  const std::vector<std::string> all = lines();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) s += '\n';
    s += all[i];
  }
  return s;
}

const Cell& Screen::cell(int line, int col) const {
  if (line < 0 || col < 0 || col >= cols_) return kBlank;
  const auto index = static_cast<std::size_t>(line);
  // The reference points into the stored rows, so use it before feeding more output.
  if (index < history_.size()) return history_[index][col];
  const std::size_t on_screen = index - history_.size();
  if (on_screen < grid_.size()) return grid_[on_screen][col];
  return kBlank;
}

int Screen::cursor_line() const { return static_cast<int>(history_.size()) + row_; }

int Screen::cursor_col() const { return col_; }

std::vector<std::string> Screen::unknown_sequences() const {
  std::vector<std::string> all = unknown_;
  // The unfinished sequence is added to the copy only, so a later feed() can still complete it.
  if (parse_ != Parse::text) all.push_back(sequence_);
  return all;
}

std::string Screen::attr_line(int line, const std::map<std::uint8_t, char>& legend,
                              int width) const {
  std::string s;
  for (int col = 0; col < width; ++col) {
    const auto it = legend.find(cell(line, col).attr);
    s.push_back(it == legend.end() ? '?' : it->second);
  }
  return s;
}
