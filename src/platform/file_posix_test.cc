#include "platform/file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "harness/fixture.h"
#include "platform/file_descriptor_posix.h"
#include "platform/last_bytes_posix.h"

namespace {

// Appends `text` to the file at `path` through a descriptor of its own, as
// another writer would.
bool append_elsewhere(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// The stamp of the file at `path` once its modification time is `mtime`.
bool stamp_at(const std::string& path, time_t mtime, FileStamp& stamp) {
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return false;
  const FileHandle f = file_open_read(path.c_str());
  if (f == no_file) return false;
  const bool stamped = file_stamp(f, stamp);
  file_close(f);
  return stamped;
}

// The file's bytes, or "<missing>".
std::string read_or_missing(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  char buf[256];
  for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) {
    bytes.append(buf, static_cast<std::size_t>(got));
  }
  close(fd);
  return bytes;
}

std::string read_some(FileHandle f, std::size_t n) {
  std::string bytes(n, '\0');
  const std::int64_t got = file_read(f, bytes.data(), n);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// An open that blocks (a FIFO without the other end) ends the test run
// instead of hanging it.
struct BlockGuard {
  BlockGuard() { alarm(10); }
  ~BlockGuard() { alarm(0); }
};

TEST(File, OpenReadTakesRegularFilesOnlyAndReads) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_file(dir.file("f.gif"), "0123456789");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);

  const FileHandle f = file_open_read(dir.file("f.gif").c_str());
  ASSERT_NE(f, no_file);
  EXPECT_EQ(read_some(f, 4), "0123");
  char tail[3];
  ASSERT_EQ(file_read_at(f, tail, 3, 7), 3);
  EXPECT_EQ(std::string(tail, 3), "789");
  EXPECT_EQ(read_some(f, 2), "45");  // file_read_at left the position alone
  ASSERT_TRUE(file_seek(f, 1));
  EXPECT_EQ(read_some(f, 2), "12");
  ASSERT_TRUE(file_seek(f, 10));
  EXPECT_EQ(file_read(f, tail, 3), 0);
  file_close(f);

  BlockGuard guard;
  for (const std::string& path :
       {dir.file("fifo"), dir.path(), dir.file("missing"), std::string()}) {
    EXPECT_EQ(file_open_read(path.c_str()), no_file) << path;
    EXPECT_EQ(file_open_update(path.c_str()), no_file) << path;
  }
}

TEST(File, OpenUpdateNeitherCreatesNorTruncatesAndCuts) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  EXPECT_EQ(file_open_update(dir.file("missing").c_str()), no_file);
  EXPECT_FALSE(file_exists(dir.file("missing").c_str()));

  write_file(dir.file("f.gif"), "0123456789");
  const FileHandle f = file_open_update(dir.file("f.gif").c_str());
  ASSERT_NE(f, no_file);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("f.gif").c_str(), &st), 0);
  FileIdentity id;
  ASSERT_TRUE(file_identity(f, id));
  EXPECT_EQ(id.device, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(id.inode, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(id.size, 10u);

  ASSERT_TRUE(file_truncate(f, 4));
  ASSERT_TRUE(file_identity(f, id));
  EXPECT_EQ(id.size, 4u);
  file_close(f);
  EXPECT_EQ(read_or_missing(dir.file("f.gif")), "0123");
}

// The status an open found stands in for the file's only while it still is
// the file's: a change through another handle, or by another writer once the
// file has been read, shows at once, and a handle whose descriptor number
// was another file's before tells of its own file.
TEST(File, StatusIsAlwaysThatOfTheHandlesOwnFileAsItIsNow) {
  TempDir dir;
  const std::string a = dir.file("a.gif"), b = dir.file("b.gif");
  write_file(a, "0123456789");
  write_file(b, "abc");
  struct stat st_b {};
  ASSERT_EQ(stat(b.c_str(), &st_b), 0);
  FileIdentity id;

  // Grown by another writer after a read.
  FileHandle f = file_open_read(a.c_str());
  ASSERT_NE(f, no_file);
  EXPECT_EQ(read_some(f, 2), "01");
  ASSERT_TRUE(append_elsewhere(a, "xyz"));
  ASSERT_TRUE(file_identity(f, id));
  EXPECT_EQ(id.size, 13u);
  file_close(f);

  // Cut and stamped through another handle of the same file.
  f = file_open_read(a.c_str());
  ASSERT_NE(f, no_file);
  const FileHandle u = file_open_update(a.c_str());
  ASSERT_NE(u, no_file);
  FileStamp stamp;
  stamp.access_sec = 1000000000;
  stamp.modify_sec = 1100000000;
  ASSERT_TRUE(file_truncate(u, 4));
  ASSERT_TRUE(file_set_stamp(u, stamp));
  file_close(u);
  ASSERT_TRUE(file_identity(f, id));
  EXPECT_EQ(id.size, 4u);
  EXPECT_EQ(id.modify_sec, 1100000000);
  stamp = FileStamp{};
  ASSERT_TRUE(file_stamp(f, stamp));
  EXPECT_EQ(stamp.modify_sec, 1100000000);
  EXPECT_EQ(stamp.access_sec, 1000000000);

  // The next file gets the closed one's descriptor number.
  const int number = file_descriptor(f);
  file_close(f);
  f = file_open_read(b.c_str());
  ASSERT_NE(f, no_file);
  EXPECT_EQ(file_descriptor(f), number);
  ASSERT_TRUE(file_identity(f, id));
  EXPECT_EQ(id.inode, static_cast<std::uint64_t>(st_b.st_ino));
  EXPECT_EQ(id.size, 3u);
  EXPECT_EQ(read_some(f, 8), "abc");
  EXPECT_EQ(read_some(f, 8), "");
  file_close(f);

  // The end a read found is looked for anew once another file is opened.
  f = file_open_read(a.c_str());
  ASSERT_NE(f, no_file);
  EXPECT_EQ(read_some(f, 8), "0123");
  ASSERT_TRUE(append_elsewhere(a, "56"));
  const FileHandle other = file_open_read(b.c_str());
  ASSERT_NE(other, no_file);
  EXPECT_EQ(read_some(f, 8), "56");
  file_close(other);
  file_close(f);
}

TEST(File, OffsetsAndSizesPass4GiB) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_file(dir.file("big.gif"), "");
  const std::uint64_t far = (std::uint64_t{5} << 30) + 7;
  const FileHandle f = file_open_update(dir.file("big.gif").c_str());
  ASSERT_NE(f, no_file);
  if (!file_truncate(f, far + 10)) {
    file_close(f);
    GTEST_SKIP() << "no sparse file over 4 GiB here";
  }
  ASSERT_TRUE(file_seek(f, far));
  ASSERT_TRUE(file_write(f, ";", 1));
  FileIdentity id;
  ASSERT_TRUE(file_identity(f, id));
  EXPECT_EQ(id.size, far + 10);
  char byte = 0;
  ASSERT_EQ(file_read_at(f, &byte, 1, far), 1);
  EXPECT_EQ(byte, ';');
  ASSERT_TRUE(file_truncate(f, far + 1));
  ASSERT_TRUE(file_identity(f, id));
  EXPECT_EQ(id.size, far + 1);
  file_close(f);
}

time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return mktime(&t);
}

// The ends of what a packed date can say.
constexpr std::uint16_t first_date = dos_pack_date(1980, 1, 1);
constexpr std::uint16_t last_date = dos_pack_date(2107, 12, 31);
constexpr std::uint16_t last_time = dos_pack_time(23, 59, 58);

TEST(File, PacksTheLocalModificationTimeClampedToDosRange) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.file("f.gif");
  write_file(path, "x");
  const struct {
    time_t mtime;
    std::uint16_t date, time;
  } cases[] = {
      {local_time(1979, 6, 1, 12, 0, 0), first_date, 0},
      {local_time(1979, 12, 31, 23, 59, 59), first_date, 0},
      {local_time(1980, 1, 1, 0, 0, 1), first_date, 0},
      {local_time(1994, 3, 15, 10, 20, 31), (14 << 9) | (3 << 5) | 15, (10 << 11) | (20 << 5) | 15},
      {local_time(2107, 12, 31, 23, 59, 59), last_date, last_time},
      {local_time(2110, 1, 1, 0, 0, 0), last_date, last_time},
  };
  for (const auto& c : cases) {
    FileStamp stamp;
    ASSERT_TRUE(stamp_at(path, c.mtime, stamp));
    EXPECT_EQ(stamp.modify_sec, c.mtime);
    EXPECT_EQ(stamp.dos_date, c.date) << "at " << c.mtime;
    EXPECT_EQ(stamp.dos_time, c.time) << "at " << c.mtime;
  }

  FileStamp unread;
  unread.dos_date = 0xFFFF;
  unread.dos_time = 0xFFFF;
  EXPECT_FALSE(file_stamp(no_file, unread));
  EXPECT_EQ(unread.dos_date, first_date);
  EXPECT_EQ(unread.dos_time, 0);
}

// The zone in TZ for as long as it lives, the one before given back after.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* was = getenv("TZ")) was_ = was, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (had_)
      setenv("TZ", was_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::string was_;
  bool had_ = false;
};

time_t utc_time(int year, int month, int day, int hour) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  return timegm(&t);
}

// The packed date is the file's time as the local clock showed it, with the
// daylight saving rule of that day; the range is held in local time too.
TEST(File, PacksTheModificationTimeInTheLocalZone) {
  TempDir dir;
  const std::string path = dir.file("f.gif");
  write_file(path, "x");
  const struct {
    const char* zone;
    time_t mtime;
    std::uint16_t date, time;
  } cases[] = {
      {"AAA-14", utc_time(1979, 12, 31, 12), first_date, 2 << 11},
      {"BBB+12", utc_time(1980, 1, 1, 6), first_date, 0},
      {"AAA-14", utc_time(2024, 2, 28, 20), (44 << 9) | (2 << 5) | 29, 10 << 11},
      {"AAA-14", utc_time(2107, 12, 31, 20), last_date, last_time},
      {"BBB+12", utc_time(2108, 1, 1, 6), (127 << 9) | (12 << 5) | 31, 18 << 11},
      {"EST5EDT,M3.2.0,M11.1.0", utc_time(1994, 1, 15, 12), (14 << 9) | (1 << 5) | 15, 7 << 11},
      {"EST5EDT,M3.2.0,M11.1.0", utc_time(1994, 7, 15, 12), (14 << 9) | (7 << 5) | 15, 8 << 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.mtime));
    ZoneGuard zone(c.zone);
    FileStamp stamp;
    ASSERT_TRUE(stamp_at(path, c.mtime, stamp));
    EXPECT_EQ(stamp.dos_date, c.date);
    EXPECT_EQ(stamp.dos_time, c.time);
  }
}

TEST(File, CutFileGetsItsTimesBackToTheNanosecond) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.file("f.gif");
  write_file(path, "GIF89a;junk");
  const timespec original[2] = {{1000000001, 123456789}, {1200000003, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), original, 0), 0);

  const FileHandle f = file_open_update(path.c_str());
  ASSERT_NE(f, no_file);
  FileStamp stamp;
  ASSERT_TRUE(file_stamp(f, stamp));
  ASSERT_TRUE(file_truncate(f, 7));  // moves the modification time to now
  ASSERT_TRUE(file_set_stamp(f, stamp));
  file_close(f);

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 7);
  EXPECT_EQ(st.st_atim.tv_sec, original[0].tv_sec);
  EXPECT_EQ(st.st_atim.tv_nsec, original[0].tv_nsec);
  EXPECT_EQ(st.st_mtim.tv_sec, original[1].tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, original[1].tv_nsec);
}

TEST(File, AppendCreatesAndAlwaysWritesAtTheEnd) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string log = dir.file("run.log");
  EXPECT_FALSE(file_exists(log.c_str()));

  FileHandle f = file_open_append(log.c_str());
  ASSERT_NE(f, no_file);
  EXPECT_TRUE(file_exists(log.c_str()));
  EXPECT_TRUE(file_write(f, "ab", 2));
  file_close(f);

  f = file_open_append(log.c_str());
  ASSERT_NE(f, no_file);
  EXPECT_TRUE(file_write(f, "cd", 2));
  ASSERT_TRUE(file_seek(f, 0));
  EXPECT_TRUE(file_write(f, "ef", 2));
  file_close(f);
  EXPECT_EQ(read_or_missing(log), "abcdef");

  f = file_open_append("/dev/null");
  EXPECT_NE(f, no_file);
  file_close(f);
}

TEST(File, AppendRefusesWhatIsNotAFileWithoutBlocking) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(symlink("missing", dir.file("dangling").c_str()), 0);

  BlockGuard guard;
  EXPECT_EQ(file_open_append(dir.path().c_str()), no_file);
  EXPECT_EQ(file_open_append(""), no_file);
  EXPECT_EQ(file_open_append(fifo.c_str()), no_file);  // nobody reading
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(file_open_append(fifo.c_str()), no_file);  // somebody reading
  close(reader);

  // A link to nothing is no file yet: opening it creates its target.
  EXPECT_FALSE(file_exists(dir.file("dangling").c_str()));
  EXPECT_TRUE(file_exists(fifo.c_str()));
}

}  // namespace

// Writes never follow a final symbolic link that someone else planted (a
// user who may write to the directory, pointing it at a file of root's); the
// running user's own links and root's are followed, relative to the link's
// own directory, and reading follows any link.
TEST(File, WritesFollowOnlyFinalLinksOfOurOwnOrRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to uid 65534 needs root";
  constexpr uid_t other = 65534;
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  const std::string target = dir.file("victim");
  write_file(target, "precious;xyz");

  const auto make_link = [&](const std::string& to, const std::string& name, uid_t owner) {
    const std::string at = dir.file(name);
    ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0) << at;
    ASSERT_EQ(lchown(at.c_str(), owner, owner), 0) << at;
  };
  make_link(target, "planted", other);
  make_link("../victim", "sub/own", 0);
  make_link("planted", "own-to-planted", 0);
  make_link("../sub/own", "sub/own-to-own", 0);
  make_link("created", "planted-to-nothing", other);
  make_link("sub/made", "own-to-nothing", 0);

  struct Case {
    const char* link;
    bool followed;
  };
  const Case cases[] = {
      {"planted", false},
      {"own-to-planted", false},  // a chain is as strong as its last link
      {"sub/own", true},
      {"sub/own-to-own", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string path = dir.file(c.link);
    const FileHandle read = file_open_read(path.c_str());
    EXPECT_NE(read, no_file);
    file_close(read);

    const FileHandle update = file_open_update(path.c_str());
    EXPECT_EQ(update != no_file, c.followed);
    if (update != no_file) {
      FileIdentity id;
      ASSERT_TRUE(file_identity(update, id));
      EXPECT_EQ(id.size, 12u);
      file_close(update);
    }
    bool created = true;
    const FileHandle log = file_open_append(path.c_str(), &created);
    EXPECT_EQ(log != no_file, c.followed);
    EXPECT_FALSE(created);
    file_close(log);
  }
  EXPECT_EQ(read_or_missing(target), "precious;xyz");

  // A link to nothing: the append creates the target, under the same rule.
  bool created = false;
  EXPECT_EQ(file_open_append(dir.file("planted-to-nothing").c_str(), &created), no_file);
  EXPECT_EQ(read_or_missing(dir.file("created")), "<missing>");
  const FileHandle log = file_open_append(dir.file("own-to-nothing").c_str(), &created);
  ASSERT_NE(log, no_file);
  EXPECT_TRUE(created);
  file_close(log);
  EXPECT_EQ(read_or_missing(dir.file("sub/made")), "");
}

// Of two opens of a new log only the first created it; a write the system
// cuts short leaves nothing of itself behind.
TEST(File, AppendTellsWhoCreatedTheLogAndTakesBackAShortWrite) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string log = dir.file("run.log");
  bool created = false;
  FileHandle first = file_open_append(log.c_str(), &created);
  ASSERT_NE(first, no_file);
  EXPECT_TRUE(created);
  FileHandle second = file_open_append(log.c_str(), &created);
  ASSERT_NE(second, no_file);
  EXPECT_FALSE(created);
  EXPECT_TRUE(file_write(first, "one\r\n", 5));
  EXPECT_TRUE(file_write(second, "two\r\n", 5));
  file_close(first);
  file_close(second);
  EXPECT_EQ(read_or_missing(log), "one\r\ntwo\r\n");

  // A file size limit makes the system take only part of a write.
  const FileHandle f = file_open_append(log.c_str());
  ASSERT_NE(f, no_file);
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const struct rlimit limit = {13, old_limit.rlim_max};
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old_action), 0);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const bool written = file_write(f, "three\r\n", 7);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);
  file_close(f);
  EXPECT_FALSE(written);
  EXPECT_EQ(read_or_missing(log), "one\r\ntwo\r\n");
}

// What a signal that ends the run writes into the results pipe: the bytes
// set, until a write takes their place, so that no part goes twice; after
// the file's close, nothing.
TEST(File, SignalWritesTheLastBytesUntilAWriteTakesTheirPlace) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int saved_out = dup(STDOUT_FILENO);
  dup2(ends[1], STDOUT_FILENO);
  const FileHandle f = file_open_standard_output();
  dup2(saved_out, STDOUT_FILENO);
  close(saved_out);
  close(ends[1]);
  ASSERT_NE(f, no_file);
  ASSERT_GT(file_whole_write_size(f), 0u);
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  const auto taken = [&] {
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
    return got;
  };

  file_write_at_signal(f);
  last_bytes_at_signal();
  EXPECT_EQ(taken(), "");
  const char lines[] = "a\nb\n";
  file_last_bytes(lines, 2);
  file_last_bytes(lines, 4);
  last_bytes_at_signal();
  EXPECT_EQ(taken(), "a\nb\n");

  ASSERT_TRUE(file_write(f, lines, 4));
  EXPECT_EQ(taken(), "a\nb\n");
  last_bytes_at_signal();
  EXPECT_EQ(taken(), "") << "written twice";

  file_last_bytes(lines, 2);
  file_close(f);
  last_bytes_at_signal();
  EXPECT_EQ(taken(), "");
  close(ends[0]);
}
