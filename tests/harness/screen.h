// A small model of the terminal the program writes to: enough of xterm to
// tell exactly which text, column and colour the user ends up seeing, and
// strict about everything else (anything it does not understand is recorded,
// so a test can insist the program writes nothing unexpected).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct Cell {
  char ch = ' ';
  std::uint8_t attr = 7;  // PC text attribute: background << 4 | foreground
};

class Screen {
 public:
  explicit Screen(int rows = 25, int cols = 80);

  // Interprets terminal output; a sequence may be split across calls.
  void feed(std::string_view bytes);

  // Also understands what a console that keeps its own screen and redraws
  // it on the terminal writes (Wine's console, for the Windows build):
  // cursor hiding and showing, the cursor moved forward (over blanks it
  // leaves undrawn) and placed at a row and column.
  // Off by default, so the program itself is still caught writing them.
  void understand_console_redraws() { console_redraws_ = true; }

  // Every line the user has seen: lines scrolled off the top, then the
  // screen's rows; trailing blank rows dropped, each line right-trimmed.
  std::vector<std::string> lines() const;
  std::string text() const;  // lines() joined with '\n'

  // `line` indexes lines() (history included); blank cell outside.
  const Cell& cell(int line, int col) const;
  int cursor_line() const;
  int cursor_col() const;
  std::uint8_t attr() const { return attr_; }

  // Escape sequences and control bytes the model did not understand, as
  // received (an unfinished sequence at the end of the input included).
  std::vector<std::string> unknown_sequences() const;

  // One character per column of `line`, up to `width`, mapped through
  // `legend`; '?' for an attribute the legend lacks.
  std::string attr_line(int line, const std::map<std::uint8_t, char>& legend, int width = 80) const;

 private:
  using Row = std::vector<Cell>;

  void put_printable(char ch);
  void line_feed();
  void handle_control(char ch);
  void handle_escape_byte(char ch);
  void finish_csi();
  bool apply_sgr(std::string_view params);
  bool apply_console_redraw(char final_byte, std::string_view params);

  int rows_;
  int cols_;
  std::vector<Row> history_;
  std::vector<Row> grid_;
  int row_ = 0;
  int col_ = 0;
  bool wrap_pending_ = false;  // last column written: next printable wraps
  std::uint8_t attr_ = 7;
  bool console_redraws_ = false;

  enum class Parse { text, escape, csi };
  Parse parse_ = Parse::text;
  std::string sequence_;  // the escape sequence being collected
  std::vector<std::string> unknown_;
};
