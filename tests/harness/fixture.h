// Small helpers for tests that run the program: where it and the sample
// GIFs are, scratch directories, and files' bytes and dates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

std::string program_path();  // getenv("PICTOLL"), or ""
std::string corpus_dir();    // getenv("PICTOLL_CORPUS") if a readable dir, or ""
// tests/data/gif: a few real GIF files from public test suites, kept with
// the sources (their origins and licences are in SOURCES.md there).
std::string bundled_gif_dir();

// The program under test is the Windows build (PICTOLL ends in ".exe", run
// through PICTOLL_LAUNCHER): a case of POSIX-only behaviour runs its Windows
// form instead, or skips saying why.
bool testing_windows_build();

// What the program under test is started through (PICTOLL_LAUNCHER), or "".
// Its process then shows the launcher's image, not the program's.
std::string program_launcher();

// Our WINE* settings as KEY=VALUE, for RunOptions::env when the program is
// started by other means than run_program (a shell): the launcher needs them.
std::vector<std::string> launcher_environment();

// Whether a run left the terminal in its own colours: the last SGR sequence
// in `terminal` is the program's "\x1b[0m". The Windows build's console
// (Wine's) draws attributes only with the text they colour, and resets the
// terminal as it ends only when it gets to, so there this always holds: what
// that build restores shows in the cells it paints after the restore.
bool ends_in_default_colours(std::string_view terminal);

// For the Windows build, terminal bytes without the cursor hiding and
// showing that its console wraps around each redraw; for any other build,
// the bytes unchanged (the program itself must never write them).
std::string without_console_redraws(std::string_view terminal);

// A fresh directory under /tmp, mode 0755 so an unprivileged child can enter
// it; removed with everything in it (read-only parts too) on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const;  // path() + "/" + name

 private:
  std::string path_;
};

// Both throw std::runtime_error on failure, which fails the test.
void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);

// Gives a file DOS attributes (1 read-only, 2 hidden, 4 system) the way
// Wine keeps them on Linux, in its "user.DOSATTRIB" extended attribute: the
// Windows build then sees them. Throws std::runtime_error on failure.
void set_dos_attributes(const std::string& path, unsigned attributes);

// Local time; the access time is set to the same.
void set_mtime(const std::string& path, int year, int month, int day, int hour = 12, int min = 0,
               int sec = 0);
