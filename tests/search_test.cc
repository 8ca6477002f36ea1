// Finding the files: what matches a name or pattern and what never does, the
// case of names, outside bytes in names and patterns, the directory part,
// and the length limits.
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "pictoll_test_util.h"

namespace {

using namespace pictoll_test;

// A passing file's whole screen: minimal_gif under `name`, dated 2001-02-03.
std::vector<std::string> minimal_screen(const std::string& name) {
  Report r;
  r.name = name;
  r.file_size = r.image_size = gifgen::minimal_gif().size();
  r.date = "02-03-101";
  r.interlaced = {false};
  return concat({banner_lines(), report_rows(r)});
}

void put_minimal(const TempDir& dir, const std::string& name) {
  write_file(dir.file(name), gifgen::minimal_gif());
  set_mtime(dir.file(name), 2001, 2, 3);
}

// Where a case applies: FIFOs and dot-hidden names are POSIX's; Windows
// hides a file by its attribute.
enum class On { both, posix, windows };

bool applies(On on) { return on == On::both || (on == On::windows) == testing_windows_build(); }

TEST(Search, NothingMatches) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> setup;
    std::string pattern;
    std::string shown;
    On on = On::both;
  };
  const auto make_attributed = [](const char* name, unsigned attributes) {
    return [name, attributes](const TempDir& d) {
      put_minimal(d, name);
      set_dos_attributes(d.file(name), attributes);
    };
  };
  const auto make_dir = [](const char* name) {
    return [name](const TempDir& d) { ASSERT_EQ(::mkdir(d.file(name).c_str(), 0755), 0); };
  };
  const auto make_fifo = [](const char* name) {
    return [name](const TempDir& d) { ASSERT_EQ(::mkfifo(d.file(name).c_str(), 0644), 0); };
  };
  const std::vector<Case> cases = {
      {"empty directory", [](const TempDir&) {}, "nothing.gif", "NOTHING.GIF"},
      // On POSIX an entry named exactly is that entry, whatever it is (see
      // the name tests); as patterns these find nothing there.
      {"a directory named like a GIF", make_dir("pic.gif"), "pic.gif", "PIC.GIF", On::windows},
      {"a directory named like a GIF, as a pattern", make_dir("pic.gif"), "pic.gi?", "PIC.GI?"},
      // Matching must not open it: a FIFO would block the run.
      {"a FIFO named like a GIF, as a pattern", make_fifo("pipe.gif"), "pipe.gi?", "PIPE.GI?",
       On::posix},
      {"a hidden file, as a pattern", [](const TempDir& d) { put_minimal(d, ".h.gif"); }, ".h.gi?",
       ".H.GI?", On::posix},
      {"a wildcard over a directory, a FIFO and a hidden file",
       [](const TempDir& d) {
         ASSERT_EQ(::mkdir(d.file("a.gif").c_str(), 0755), 0);
         ASSERT_EQ(::mkfifo(d.file("b.gif").c_str(), 0644), 0);
         put_minimal(d, ".c.gif");
       },
       "*.gif", "*.GIF", On::posix},
      {"a hidden file", make_attributed("h.gif", 2), "h.gif", "H.GIF", On::windows},
      {"a system file", make_attributed("s.gif", 4), "s.gif", "S.GIF", On::windows},
      {"a wildcard over a directory, a hidden and a system file",
       [](const TempDir& d) {
         ASSERT_EQ(::mkdir(d.file("a.gif").c_str(), 0755), 0);
         put_minimal(d, "b.gif");
         set_dos_attributes(d.file("b.gif"), 2);
         put_minimal(d, "c.gif");
         set_dos_attributes(d.file("c.gif"), 4 | 1);
       },
       "*.gif", "*.GIF", On::windows},
      {"a link to nowhere",
       [](const TempDir& d) { ASSERT_EQ(::symlink("gone.gif", d.file("dead.gif").c_str()), 0); },
       "dead.gif", "DEAD.GIF"},
      {"a link to a directory",
       [](const TempDir& d) {
         ASSERT_EQ(::mkdir(d.file("sub").c_str(), 0755), 0);
         ASSERT_EQ(::symlink("sub", d.file("sub.gif").c_str()), 0);
       },
       "sub.gif", "SUB.GIF", On::windows},
      {"a directory with its separator, no name", make_dir("sub"), "sub/", "SUB/"},
      {"a directory that does not exist", [](const TempDir&) {}, "nodir/x.gif", "NODIR/X.GIF"},
      {"a directory that does not exist, backslash", [](const TempDir&) {}, "nodir\\x.gif",
       "NODIR\\X.GIF"},
      // Outside bytes are shown as '?', and '%' is no format.
      {"control bytes in the pattern", [](const TempDir&) {}, "a\x07z\x7f\x1b[2J.gif",
       "A?Z??[2J.GIF"},
      {"percent signs in the pattern", [](const TempDir&) {}, "100%s%n.gif", "100%S%N.GIF"},
  };
  for (const Case& c : cases) {
    if (!applies(c.on)) continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setup(dir);
    RunOptions o;
    o.timeout_ms = 5000;
    const ProgramRun run = run_in(dir, {c.pattern}, o);
    EXPECT_EQ(run.result.status, 254) << run.result;
    const auto lines = run.screen.lines();
    const std::string message = "ERROR! " + c.shown + " not found!";
    ASSERT_GT(lines.size(), 5u) << run.result;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              concat({banner_lines(), {message}}));
    EXPECT_EQ(run.screen.attr_line(3, legend()), attrs(message.size(), 'R'));
    // Then the usage screen, without a second banner.
    EXPECT_EQ(lines[4], "");
    EXPECT_TRUE(lines[5].starts_with("Usage: PICTOLL filename")) << lines[5];
    EXPECT_EQ(count_of(run.screen.text(), "PicToll v2.1"), 1u);
    EXPECT_TRUE(run.screen.unknown_sequences().empty()) << run.result;
  }
}

TEST(Search, NamesMatchWithoutRegardToCase) {
  struct Case {
    std::string stored, pattern;
  };
  const std::vector<Case> cases = {
      {"SUNSET.GIF", "*.gif"},
      {"SUNSET.GIF", "sunset.gif"},
      {"sunset.gif", "SUNSET.GIF"},
      {"SunSet.Gif", "s*.gIF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + " by " + c.pattern);
    TempDir dir;
    put_minimal(dir, c.stored);
    const ProgramRun run = run_in(dir, {c.pattern});
    EXPECT_EQ(run.result.status, 0) << run.result;
    // The name is shown as stored.
    EXPECT_EQ(run.screen.lines(), minimal_screen(c.stored)) << run.result;
  }
}

// Where two names differ only in case, a plain name finds the file named
// exactly so first: a single-file run inspects and may cut only that one.
TEST(Search, ExactNameComesBeforeOtherCases) {
  if (testing_windows_build())
    GTEST_SKIP() << "POSIX case: Windows names cannot differ only in case";
  TempDir dir;
  const std::string padded = gifgen::minimal_gif() + std::string(3, '\0');
  for (const char* name : {"SUNSET.GIF", "sunset.gif", "Sunset.gif"})
    write_file(dir.file(name), padded);
  for (const char* typed : {"sunset.gif", "Sunset.gif", "SUNSET.GIF"}) {
    SCOPED_TRACE(typed);
    const ProgramRun run = run_in(dir, {typed, "/t"});
    EXPECT_EQ(run.result.status, 0) << run.result;
    EXPECT_EQ(run.screen.lines().at(3), std::string("filename.........") + typed) << run.result;
    EXPECT_EQ(read_file(dir.file(typed)).size(), gifgen::minimal_gif().size());
  }
}

// A directory that may be entered but not listed still gives the file the
// user named.
TEST(Search, PlainNameInADirectoryThatCannotBeListed) {
  if (testing_windows_build()) GTEST_SKIP() << "POSIX case: directory permission bits";
  const std::string why = unprivileged_skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0711), 0);
  put_minimal(dir, "sub/SUNSET.GIF");
  ASSERT_EQ(::chmod(dir.file("sub").c_str(), 0311), 0);  // its owner may not list it either
  RunOptions options;
  options.unprivileged = true;
  const ProgramRun run = run_in(dir, {"sub/SUNSET.GIF"}, options);
  EXPECT_EQ(run.result.status, 0) << run.result;
  EXPECT_EQ(run.screen.lines(), minimal_screen("SUNSET.GIF")) << run.result;
}

// Control bytes in names are POSIX's: a Windows name cannot hold them.
TEST(Search, OutsideBytesInNamesAreShownSafely) {
  struct Case {
    std::string stored;
    std::string gif;
    int status;
    std::string shown_line;  // the filename row, or the failure message
    On on = On::posix;
  };
  const std::string bad = "GIF00a";
  const std::vector<Case> cases = {
      {"100%d%s.gif", gifgen::minimal_gif(), 0, row_line("filename", "100%d%s.gif"), On::both},
      {"a\x1b[31mb.gif", gifgen::minimal_gif(), 0, row_line("filename", "a?[31mb.gif")},
      {"tab\tdel\x7f.gif", gifgen::minimal_gif(), 0, row_line("filename", "tab?del?.gif")},
      {"50%s\x01.gif", bad, 250, "ERROR! 50%s?.gif is not a GIF file!"},
      {"cr\rlf\n.gif", bad, 250, "ERROR! cr?lf?.gif is not a GIF file!"},
  };
  for (const Case& c : cases) {
    if (!applies(c.on)) continue;
    SCOPED_TRACE(escaped(c.stored));
    TempDir dir;
    write_file(dir.file(c.stored), c.gif);
    const ProgramRun run = run_in(dir, {c.stored});
    EXPECT_EQ(run.result.status, c.status) << run.result;
    const auto lines = run.screen.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.shown_line), lines.end()) << run.result;
    EXPECT_TRUE(run.screen.unknown_sequences().empty()) << run.result;
  }
}

// A link counts as the file it points to, and is shown by its own name.
TEST(Search, LinkToAFileMatches) {
  TempDir dir;
  put_minimal(dir, "target.dat");
  ASSERT_EQ(::symlink("target.dat", dir.file("link.gif").c_str()), 0);
  const ProgramRun run = run_in(dir, {"*.gif"});
  EXPECT_EQ(run.result.status, 0) << run.result;
  EXPECT_EQ(run.screen.lines(), minimal_screen("link.gif")) << run.result;
}

// The directory part is shown upper-cased with its separator as typed, but
// opened as typed: here only "Sub" exists, not "SUB".
TEST(Search, DirectoryPartWithBackslash) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("Sub").c_str(), 0755), 0);
  put_minimal(dir, "Sub/x.gif");
  write_file(dir.file("Sub/bad.gif"), "GIF00a");

  const ProgramRun good = run_in(dir, {"Sub\\x.gif"});
  EXPECT_EQ(good.result.status, 0) << good.result;
  EXPECT_EQ(good.screen.lines(), minimal_screen("x.gif")) << good.result;

  const ProgramRun broken = run_in(dir, {"Sub\\bad.gif"});
  EXPECT_EQ(broken.result.status, 250) << broken.result;
  EXPECT_EQ(broken.screen.lines(),
            concat({banner_lines(), {"", "ERROR! SUB\\bad.gif is not a GIF file!"}}))
      << broken.result;

  const ProgramRun batch = run_in(dir, {"Sub\\*.gif"});
  EXPECT_EQ(batch.result.status, 0) << batch.result;
  const auto lines = batch.screen.lines();
  ASSERT_GE(lines.size(), 6u) << batch.result;
  EXPECT_EQ(lines[4], "ERROR! SUB\\bad.gif is not a GIF file!");
  EXPECT_EQ(lines[6], row_line("filename", "x.gif"));
}

// 179 characters is the most a pattern may hold; a longer one is refused
// before the banner, and nothing is searched although a file matches it.
TEST(Search, PatternLengthLimit) {
  TempDir dir;
  const std::string longest = std::string(175, 'a') + ".gif";
  const std::string too_long = std::string(176, 'a') + ".gif";
  put_minimal(dir, longest);
  put_minimal(dir, too_long);

  const ProgramRun fits = run_in(dir, {longest});
  EXPECT_EQ(fits.result.status, 0) << fits.result;
  EXPECT_NE(unwrapped_text(fits.screen).find(row_line("filename", longest)), std::string::npos)
      << fits.result;

  std::string upper = too_long;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const std::string message = "ERROR! " + upper + " is too long!";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{too_long}, std::vector<std::string>{too_long, "/q"}}) {
    SCOPED_TRACE(args.size() == 1 ? "normal" : "quiet");
    const ProgramRun run = run_in(dir, args);
    EXPECT_EQ(run.result.status, 255) << run.result;
    EXPECT_EQ(unwrapped_text(run.screen), "\n" + message + "\n") << run.result;
    // 200 characters in white on red over three lines, the fourth cleared.
    EXPECT_EQ(run.screen.attr_line(1, legend()), std::string(80, 'R'));
    EXPECT_EQ(run.screen.attr_line(2, legend()), std::string(80, 'R'));
    EXPECT_EQ(run.screen.attr_line(3, legend()), attrs(40, 'R'));
    EXPECT_EQ(run.screen.attr_line(4, legend()), attrs(0, '.'));
    EXPECT_TRUE(ends_in_default_colours(run.result.terminal));
  }
}

// A match whose shown path would pass 179 characters cannot be opened; in a
// batch run the next file still follows.
TEST(Search, MatchWithTooLongAPathIsSkipped) {
  TempDir dir;
  const std::string sub(170, 'd');
  ASSERT_EQ(::mkdir(dir.file(sub).c_str(), 0755), 0);
  put_minimal(dir, sub + "/ab.gif");     // 177 characters shown
  put_minimal(dir, sub + "/abcd.gif");   // 179
  put_minimal(dir, sub + "/abcde.gif");  // 180
  put_minimal(dir, sub + "/b.gif");      // 176, after it
  const ProgramRun run = run_in(dir, {sub + "/*.gif"});
  EXPECT_EQ(run.result.status, 0) << run.result;
  const std::string text = unwrapped_text(run.screen);
  std::string upper_sub(170, 'D');
  const std::string message = "\nERROR! Could not open " + upper_sub + "/abcde.gif!\n";
  EXPECT_NE(text.find(message), std::string::npos) << run.result;
  std::size_t at = 0;
  for (const char* name : {"ab.gif", "abcd.gif", "ERROR!", "b.gif"}) {
    SCOPED_TRACE(name);
    const std::string seen = std::string(name) == "ERROR!" ? message : row_line("filename", name);
    const std::size_t found = text.find(seen, at);
    ASSERT_NE(found, std::string::npos) << run.result;
    at = found + seen.size();
  }
  EXPECT_EQ(count_of(text, "filename"), 3u);
}

// Real files from elsewhere: those kept with the tests, and the larger
// corpus beside the project where it exists.
TEST(Search, CorpusFiles) {
  const std::string bundled = bundled_gif_dir();
  {
    SCOPED_TRACE("one file, copied so that its date is known");
    const std::string name = "wuffs-hippopotamus.interlaced.gif";
    TempDir dir;
    write_file(dir.file(name), read_file(bundled + "/" + name));
    set_mtime(dir.file(name), 1996, 7, 4);
    const ProgramRun run = run_in(dir, {name});
    EXPECT_EQ(run.result.status, 0) << run.result;
    Report r;
    r.name = name;
    r.file_size = r.image_size = 1800;
    r.date = "07-04-96";
    r.width = 36;
    r.height = 28;
    r.colors = 256;
    r.interlaced = {true};
    EXPECT_EQ(run.screen.lines(), concat({banner_lines(), report_rows(r)})) << run.result;
  }
  std::vector<std::string> folders = {bundled};
  if (!corpus_dir().empty()) folders.push_back(corpus_dir());
  for (const std::string& corpus : folders) {
    SCOPED_TRACE("every file of " + corpus + " in one batch run, by an absolute pattern");
    std::size_t gifs = 0;
    if (DIR* d = ::opendir(corpus.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.ends_with(".gif") && n[0] != '.') ++gifs;
      }
      ::closedir(d);
    }
    TempDir dir;
    RunOptions o;
    o.terminal = false;
    const ProgramRun run = run_in(dir, {corpus + "/*.gif"}, o);
    EXPECT_EQ(run.result.status, 0) << run.result;
    EXPECT_EQ(run.result.out.find('\x1b'), std::string::npos);
    // Each file is either reported or found not to be a GIF file at all.
    EXPECT_EQ(count_of(run.result.out, "\r\nfilename.........") +
                  count_of(run.result.out, " is not a GIF file!\r\n"),
              gifs)
        << run.result.out;
  }
}

}  // namespace
