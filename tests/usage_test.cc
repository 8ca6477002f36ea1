// The banner and the usage screen, compared cell by cell with the pictures in
// tests/data: the text of every line and the colour of every cell, on an
// empty command line, after a pattern that matches nothing (plain, quiet and
// mono), and the banner at the top of a normal run.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "harness/screen.h"
#include "pictoll_test_util.h"

namespace {

using namespace pictoll_test;

namespace fs = std::filesystem;

const fs::path kDataDir = fs::path(__FILE__).parent_path() / "data";

constexpr int kScreenCols = 80;
const std::string kTitle = "PicToll v2.1";

std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The usage screen as the user must see it: its eighteen lines, right-trimmed,
// and for each line one legend letter per cell of its text.
struct UsagePicture {
  std::vector<std::string> text;
  std::vector<std::string> attrs;
  std::map<std::uint8_t, char> legend;  // PC attribute -> letter
};

// "2=g 7=. 9=b ..." -> {2:'g', 7:'.', 9:'b', ...}
std::map<std::uint8_t, char> parse_legend(const std::string& line) {
  std::map<std::uint8_t, char> legend;
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    const auto eq = word.find('=');
    if (eq == std::string::npos || eq + 2 != word.size())
      throw std::runtime_error("bad legend entry: " + word);
    legend[static_cast<std::uint8_t>(std::stoi(word.substr(0, eq)))] = word[eq + 1];
  }
  return legend;
}

const UsagePicture& usage_picture() {
  static const UsagePicture picture = [] {
    UsagePicture p;
    p.text = read_lines(kDataDir / "usage_screen.txt");
    bool legend_read = false;
    for (const std::string& line : read_lines(kDataDir / "usage_screen.attr")) {
      if (line.starts_with("#")) continue;
      if (!legend_read) {
        p.legend = parse_legend(line);
        legend_read = true;
      } else {
        p.attrs.push_back(line);
      }
    }
    return p;
  }();
  return picture;
}

const std::map<std::uint8_t, char>& picture_legend() { return usage_picture().legend; }

// The legend letter of attribute 7, the terminal's default.
char plain() { return picture_legend().at(7); }

// `cells` padded with the default attribute to the screen's width.
std::string full_width(const std::string& cells) {
  return cells + std::string(kScreenCols - cells.size(), plain());
}

std::string all_plain() { return std::string(kScreenCols, plain()); }

// The screen lines that must come before the usage screen: the banner (its
// title and empty line) when shown, then the line the cursor stood on, which
// the usage screen's first CR LF leaves blank.
std::vector<std::string> lines_before_usage(bool banner, const std::string& message) {
  std::vector<std::string> lines;
  if (banner) lines = {kTitle, ""};
  lines.push_back("");
  if (!message.empty()) {
    lines.push_back(message);
    lines.push_back("");
  }
  return lines;
}

// Asserts that lines()[first..] are the usage screen, cell by cell, coloured
// as the picture says or, in mono mode, all in the default attribute.
void expect_usage_screen_at(const Screen& screen, std::size_t first, bool mono) {
  const UsagePicture& p = usage_picture();
  const auto lines = screen.lines();
  ASSERT_EQ(lines.size(), first + p.text.size()) << screen.text();
  for (std::size_t i = 0; i < p.text.size(); ++i) {
    SCOPED_TRACE("usage line " + std::to_string(i + 1));
    EXPECT_EQ(lines[first + i], p.text[i]);
    EXPECT_EQ(screen.attr_line(static_cast<int>(first + i), p.legend),
              mono ? all_plain() : full_width(p.attrs[i]));
  }
  // The cursor waits at the start of the line after the closing line.
  EXPECT_EQ(screen.cursor_line(), static_cast<int>(first + p.text.size()));
  EXPECT_EQ(screen.cursor_col(), 0);
  if (!testing_windows_build()) {  // see ends_in_default_colours
    EXPECT_EQ(screen.attr(), 7);
  }
}

// Both pictures must describe the same lines, or every comparison is moot.
TEST(Usage, PicturesAgree) {
  const UsagePicture& p = usage_picture();
  ASSERT_EQ(p.text.size(), 18u);
  ASSERT_EQ(p.attrs.size(), p.text.size());
  for (std::size_t i = 0; i < p.text.size(); ++i) {
    SCOPED_TRACE("usage line " + std::to_string(i + 1));
    EXPECT_EQ(p.attrs[i].size(), p.text[i].size());
    for (char letter : p.attrs[i]) {
      bool known = false;
      for (const auto& [attr, l] : p.legend) known = known || l == letter;
      EXPECT_TRUE(known) << "letter '" << letter << "' is not in the legend";
    }
  }
}

TEST(Usage, EmptyCommandLineShowsBannerThenUsageScreen) {
  TempDir dir;
  const ProgramRun run = run_in(dir, {});
  EXPECT_EQ(run.result.status, 0) << run.result;
  EXPECT_TRUE(run.screen.unknown_sequences().empty()) << run.result;

  const Screen& s = run.screen;
  const auto before = lines_before_usage(true, "");
  const auto lines = s.lines();
  ASSERT_GE(lines.size(), before.size()) << run.result;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + before.size()), before);
  EXPECT_EQ(s.attr_line(0, picture_legend()), full_width(std::string(kTitle.size(), 'B')));
  EXPECT_EQ(s.attr_line(1, picture_legend()), all_plain());
  EXPECT_EQ(s.attr_line(2, picture_legend()), all_plain());
  expect_usage_screen_at(s, before.size(), false);

  // The geometry the columns were laid out for.
  const auto& text = usage_picture().text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string& line = lines[before.size() + i];
    SCOPED_TRACE(line);
    EXPECT_LE(line.size(), 76u);
    if (i >= 4 && i < 10) {  // option lines: the right-hand slash in column 47
      ASSERT_GT(line.size(), 46u);
      EXPECT_EQ(line[46], '/');
      EXPECT_EQ(line.substr(23, 2), "= ");  // the separators line up
    }
    if (i >= 11 && i < 17) {  // exit-status lines: the right-hand status in column 38
      ASSERT_GT(line.size(), 40u);
      EXPECT_EQ(line.substr(37, 2), "25");
    }
  }
  EXPECT_EQ(lines[before.size() + 4].size(), 76u);
  EXPECT_EQ(lines[before.size() + 9].size(), 76u);

  // The terminal is handed back in its own colours.
  EXPECT_TRUE(ends_in_default_colours(run.result.terminal)) << run.result;
}

// With no terminal the report goes to standard output as plain bytes: the
// exact text, its CR LFs, and no escape sequence at all.
TEST(Usage, EmptyCommandLineWithoutTerminalIsPlainText) {
  TempDir dir;
  RunOptions o;
  o.terminal = false;
  const ProgramRun run = run_in(dir, {}, o);
  EXPECT_EQ(run.result.status, 0) << run.result;
  std::string expected = kTitle + "\r\n\r\n";
  for (const std::string& line : usage_picture().text) expected += "\r\n" + line;
  expected += "\r\n";
  EXPECT_EQ(escaped(run.result.out), escaped(expected));
  EXPECT_EQ(run.result.err, "");
}

// Exactly "--help" or "--version" as argument 1, as a POSIX user expects,
// where no file has that name: the usage screen followed by this port's long
// options, or the title line alone; both end with 0. A file of that name is
// checked like any other, and spelled otherwise they are a pattern or, later,
// an unknown option. (On Windows, a pattern.)
TEST(Usage, HelpAndVersionAsArgumentOne) {
  TempDir dir;
  write_file(dir.file("a.gif"), gifgen::minimal_gif());
  const ProgramRun usage = run_in(dir, {});
  const ProgramRun help = run_in(dir, {"--help"});
  if (testing_windows_build()) {
    EXPECT_EQ(help.result.status, 254) << help.result;  // a pattern that finds nothing
    return;
  }
  EXPECT_EQ(help.result.status, 0) << help.result;
  // The empty command line's screen, exactly, and then the long options.
  const auto usage_lines = usage.screen.lines();
  const auto help_lines = help.screen.lines();
  ASSERT_GT(help_lines.size(), usage_lines.size()) << help.result;
  for (std::size_t i = 0; i < usage_lines.size(); ++i) {
    EXPECT_EQ(help_lines[i], usage_lines[i]) << "line " << i;
    EXPECT_EQ(help.screen.attr_line(int(i), picture_legend()),
              usage.screen.attr_line(int(i), picture_legend()))
        << "line " << i;
  }
  std::string more;
  for (std::size_t i = usage_lines.size(); i < help_lines.size(); ++i) more += help_lines[i] + "\n";
  for (const char* shown :
       {"--results=FILE", "--decode", "--files0-from=LIST", "--help", "--version", "man pictoll",
        "--max-width=N", "--max-height=N", "--max-pixels=N", "--max-frames=N",
        "--max-total-pixels=N", "--after-trailer=walk|cut|reject", "--deny-payloads", "--jobs=N"})
    EXPECT_NE(more.find(shown), std::string::npos) << shown << help.result;
  for (const std::string& line : help.screen.lines()) EXPECT_LT(line.size(), 80u) << line;
  EXPECT_TRUE(ends_in_default_colours(help.result.terminal)) << help.result;

  RunOptions plain;
  plain.terminal = false;
  const ProgramRun version = run_in(dir, {"--version"}, plain);
  EXPECT_EQ(version.result.status, 0) << version.result;
  EXPECT_EQ(version.result.out, kTitle + "\r\n") << version.result;
  const ProgramRun on_terminal = run_in(dir, {"--version", "/m"});
  EXPECT_EQ(on_terminal.result.status, 0) << on_terminal.result;
  EXPECT_EQ(on_terminal.screen.lines(), std::vector<std::string>{kTitle}) << on_terminal.result;
  EXPECT_EQ(on_terminal.screen.attr_line(0, picture_legend()),
            full_width(std::string(kTitle.size(), 'B')));
  EXPECT_TRUE(ends_in_default_colours(on_terminal.result.terminal)) << on_terminal.result;

  write_file(dir.file("--help"), gifgen::minimal_gif());
  write_file(dir.file("--version"), "GIF00a");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string shows;
  };
  const std::vector<Case> others = {
      {{"--help"}, 0, row_line("filename", "--help")},
      {{"--version"}, 250, "ERROR! --version is not a GIF file!"},
      {{"./--help"}, 0, row_line("filename", "--help")},
      // Later, the files of these names are no options.
      {{"a.gif", "--help"}, 255, "ERROR! Only one file name or pattern: --help!"},
      {{"a.gif", "--version"}, 255, "ERROR! Only one file name or pattern: --version!"},
      {{"--HELP"}, 0, row_line("filename", "--help")},  // a pattern, without regard to case
      {{"--version=1"}, 254, "ERROR! --VERSION=1 not found!"},
  };
  for (const Case& c : others) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const ProgramRun run = run_in(dir, c.args, plain);
    EXPECT_EQ(run.result.status, c.status) << run.result;
    EXPECT_NE(run.result.out.find(c.shows), std::string::npos) << run.result;
  }
}

TEST(Usage, UnmatchedPatternShowsMessageThenUsageScreenWithoutBanner) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool banner;
    bool mono;
  };
  const std::vector<Case> cases = {
      {"plain", {"nothing.gif"}, true, false},
      {"quiet: no banner anywhere", {"nothing.gif", "/q"}, false, false},
      {"mono: every cell in the default attribute", {"nothing.gif", "/m"}, true, true},
  };
  const std::string message = "ERROR! NOTHING.GIF not found!";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const ProgramRun run = run_in(dir, c.args);
    EXPECT_EQ(run.result.status, 254) << run.result;
    EXPECT_TRUE(run.screen.unknown_sequences().empty()) << run.result;

    const Screen& s = run.screen;
    const auto before = lines_before_usage(c.banner, message);
    const auto lines = s.lines();
    ASSERT_GE(lines.size(), before.size()) << run.result;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + before.size()), before)
        << run.result;
    // One banner at most: the usage screen brings none of its own.
    EXPECT_EQ(count_of(s.text(), kTitle), c.banner ? 1u : 0u) << run.result;

    const std::size_t message_line = before.size() - 2;
    std::vector<std::string> before_attrs(before.size(), all_plain());
    if (c.banner && !c.mono) before_attrs[0] = full_width(std::string(kTitle.size(), 'B'));
    if (!c.mono) before_attrs[message_line] = full_width(std::string(message.size(), 'R'));
    for (std::size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(s.attr_line(static_cast<int>(i), picture_legend()), before_attrs[i])
          << "line " << i;
    expect_usage_screen_at(s, before.size(), c.mono);

    if (c.mono) {
      // No colour is ever set; the only sequence left is the clear to end
      // of line after the banner and the failure message.
      EXPECT_TRUE(sgr_sequences(run.result.terminal).empty()) << run.result;
      std::string rest = without_console_redraws(run.result.terminal);
      for (auto at = rest.find("\x1b[K"); at != std::string::npos; at = rest.find("\x1b[K"))
        rest.erase(at, 3);
      EXPECT_EQ(rest.find('\x1b'), std::string::npos) << escaped(rest);
    } else {
      EXPECT_TRUE(ends_in_default_colours(run.result.terminal)) << run.result;
    }
  }
}

TEST(Banner, TopsANormalRun) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool banner;
    bool mono;
  };
  const std::vector<Case> cases = {
      {"colour", {}, true, false},
      {"mono", {"/m"}, true, true},
      {"quiet", {"/q"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("a.gif"), gifgen::minimal_gif());
    std::vector<std::string> args = {"a.gif"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun run = run_in(dir, args);
    EXPECT_EQ(run.result.status, 0) << run.result;
    EXPECT_TRUE(run.screen.unknown_sequences().empty()) << run.result;
    const Screen& s = run.screen;
    const auto lines = s.lines();
    if (!c.banner) {
      EXPECT_TRUE(lines.empty()) << run.result;
      continue;
    }
    // The title, one empty line, then the first report row below the line
    // the banner left the cursor on.
    ASSERT_GE(lines.size(), 4u) << run.result;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{kTitle, "", "", row_line("filename", "a.gif")}))
        << run.result;
    // Blue only under the title's 12 characters; both lines below it are
    // cleared after the restore, in the default attribute.
    EXPECT_EQ(s.attr_line(0, picture_legend()),
              c.mono ? all_plain() : full_width(std::string(kTitle.size(), 'B')));
    EXPECT_EQ(s.attr_line(1, picture_legend()), all_plain());
    EXPECT_EQ(s.attr_line(2, picture_legend()), all_plain());
    if (c.mono) {
      EXPECT_TRUE(sgr_sequences(run.result.terminal).empty()) << run.result;
    }
  }
}

}  // namespace
