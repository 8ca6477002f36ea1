#include "harness/fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

// Takes its reason from errno, so it has to be called before anything else can overwrite that
// value.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Removes `name` inside directory `dir_fd`, opening up directories first so
// that read-only ones can be emptied too.
void remove_entry(int dir_fd, const char* name) {
  struct stat st {};
  // Links are not followed, so a symbolic link counts as a plain entry: it is unlinked itself and
  // its target stays. A name that is already gone is skipped.
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::fchmodat(dir_fd, name, 0700, 0);
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      // From here the stream owns the descriptor and closedir releases it; it is closed by hand
      // just when fdopendir fails.
      if (DIR* dir = ::fdopendir(fd)) {
        while (const dirent* entry = ::readdir(dir)) {
          const std::string child = entry->d_name;
          // Without this check the recursion would enter the directory itself again and climb into
          // its parent.
          if (child != "." && child != "..") remove_entry(::dirfd(dir), child.c_str());
        }
        ::closedir(dir);
      } else {
        ::close(fd);
      }
    }
    ::unlinkat(dir_fd, name, AT_REMOVEDIR);
  } else {
    ::unlinkat(dir_fd, name, 0);
  }
}

}  // namespace

std::string program_path() {
  const char* p = std::getenv("PICTOLL");
  return p ? p : "";
}

bool testing_windows_build() { return program_path().ends_with(".exe"); }

std::string program_launcher() {
  const char* p = std::getenv("PICTOLL_LAUNCHER");
  return p ? p : "";
}

std::vector<std::string> launcher_environment() {
  std::vector<std::string> env;
  if (program_launcher().empty()) return env;
  for (char** e = environ; e && *e; ++e)
    if (std::string_view(*e).starts_with("WINE")) env.emplace_back(*e);
  return env;
}

bool ends_in_default_colours(std::string_view terminal) {
  if (testing_windows_build()) return true;
  // The last "ESC [ digits-and-semicolons m".
  std::string_view last;
  for (std::size_t at = terminal.find("\x1b["); at != std::string_view::npos;
       at = terminal.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < terminal.size() &&
           (terminal[end] == ';' || std::isdigit(static_cast<unsigned char>(terminal[end]))))
      ++end;
    if (end < terminal.size() && terminal[end] == 'm') last = terminal.substr(at, end + 1 - at);
  }
  // The comparison is exact: output with no colour sequence at all gives false, and so does the
  // short form "\x1b[m".
  return last == "\x1b[0m";
}

std::string without_console_redraws(std::string_view terminal) {
  std::string out(terminal);
  if (!testing_windows_build()) return out;
  for (const char* seq : {"\x1b[?25l", "\x1b[?25h"})
    for (auto at = out.find(seq); at != std::string::npos; at = out.find(seq, at)) out.erase(at, 6);
  return out;
}

std::string corpus_dir() {
  const char* p = std::getenv("PICTOLL_CORPUS");
#ifdef PICTOLL_DEFAULT_CORPUS
  if (!p) p = PICTOLL_DEFAULT_CORPUS;  // beside the source tree, where it exists
#endif
  // A variable that is set but empty is not replaced by the default above, so it turns the corpus
  // off.
  if (!p || !*p) return "";
  struct stat st {};
  if (::stat(p, &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  if (::access(p, R_OK | X_OK) != 0) return "";
  return p;
}

std::string bundled_gif_dir() {
  std::string here = __FILE__;  // .../tests/harness/fixture.cc
  // Cuts ".../tests/harness/fixture.cc" to ".../tests/harness", then to ".../tests/" with its
  // slash kept.
  here.erase(here.find_last_of('/'));
  here.erase(here.find_last_of('/') + 1);
  return here + "data/gif";
}

TempDir::TempDir() {
  char name[] = "/tmp/pictoll-test-XXXXXX";
  if (!::mkdtemp(name)) fail("mkdtemp", name);
  path_ = name;
  // mkdtemp creates the directory with mode 0700, which would shut other users out.
  if (::chmod(name, 0755) != 0) fail("chmod", path_);
}

TempDir::~TempDir() { remove_entry(AT_FDCWD, path_.c_str()); }

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail("cannot create", path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a late write error shows in the check below; the
  // destructor would drop it silently.
  out.close();
  if (!out) fail("cannot write", path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open", path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Inserting an empty file's buffer sets the fail state on `bytes`, not on `in`, so an empty file
  // comes back as "" without an error.
  if (in.bad()) fail("cannot read", path);
  return bytes.str();
}

void set_dos_attributes(const std::string& path, unsigned attributes) {
  char value[16];
  const int n = std::snprintf(value, sizeof value, "0x%x", attributes);
  // The length n leaves out the terminating zero, so the attribute holds just the text, for
  // example "0x3" for read-only and hidden.
  if (::setxattr(path.c_str(), "user.DOSATTRIB", value, static_cast<std::size_t>(n), 0) != 0)
    fail("cannot set the DOS attributes of", path);
}

void set_mtime(const std::string& path, int year, int month, int day, int hour, int min, int sec) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = min;
  local.tm_sec = sec;
  local.tm_isdst = -1;  // whatever daylight saving applies on that day
  errno = 0;
  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1) && errno != 0) fail("mktime for", path);
  const timespec times[2] = {{when, 0}, {when, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) fail("cannot set the date of", path);
}
