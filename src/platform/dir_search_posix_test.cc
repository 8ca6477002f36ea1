#include "platform/dir_search.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "harness/fixture.h"

namespace {

void write_file(const std::string& path, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  const std::string bytes(size, 'x');
  ASSERT_EQ(write(fd, bytes.data(), size), static_cast<ssize_t>(size));
  close(fd);
}

using Found = std::vector<std::pair<std::string, std::uint64_t>>;

// Every match of `pattern`, in the order the search gives them.
Found search_all(const std::string& pattern, bool sizes = true) {
  Found found;
  SearchRecord rec;
  for (int rc = dir_search_first(pattern, rec, sizes); rc == 0; rc = dir_search_next(rec)) {
    found.emplace_back(rec.name, rec.size);
  }
  EXPECT_EQ(dir_search_next(rec), -1);  // and stays at the end
  return found;
}

TEST(DirSearch, FindsOnlyVisibleRegularFilesAndLinksToThem) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_file(dir.file("b.gif"), 3);
  write_file(dir.file("A.GIF"), 1);
  write_file(dir.file(".hidden.gif"), 1);
  write_file(dir.file("c.txt"), 1);
  ASSERT_EQ(mkdir(dir.file("dir.gif").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo.gif").c_str(), 0644), 0);
  ASSERT_EQ(symlink("b.gif", dir.file("link.gif").c_str()), 0);
  ASSERT_EQ(symlink("missing", dir.file("dangling.gif").c_str()), 0);
  ASSERT_EQ(symlink("loop.gif", dir.file("loop.gif").c_str()), 0);

  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir.file("sock.gif");
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

  EXPECT_EQ(search_all(dir.file("*.gif")), (Found{{"A.GIF", 1}, {"b.gif", 3}, {"link.gif", 3}}));
  // Unsized, the same matches: the directory's own word on what an entry
  // is stands only for a regular file, and a link is still followed.
  Found unsized = search_all(dir.file("*.gif"), false);
  for (auto& match : unsized) match.second = 0;
  EXPECT_EQ(unsized, (Found{{"A.GIF", 0}, {"b.gif", 0}, {"link.gif", 0}}));
  close(sock);
}

TEST(DirSearch, SortsByteByByteAndKeepsLongNamesAndCase) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string long_name = std::string(200, 'L') + ".gif";
  for (const std::string& name :
       {std::string("alpha.gif"), std::string("Zeta.gif"), std::string("Beta.gif"),
        std::string("\xc3\xa9t\xc3\xa9.gif"), long_name}) {
    write_file(dir.file(name), 0);
  }
  EXPECT_EQ(search_all(dir.file("*.GIF")), (Found{{"Beta.gif", 0},
                                                  {long_name, 0},
                                                  {"Zeta.gif", 0},
                                                  {"alpha.gif", 0},
                                                  {"\xc3\xa9t\xc3\xa9.gif", 0}}));
}

TEST(DirSearch, DirectoryPartIsOpenedAsTyped) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(mkdir(dir.file("Sub").c_str(), 0755), 0);
  write_file(dir.file("Sub/x.gif"), 2);
  const Found x{{"x.gif", 2}};

  EXPECT_EQ(search_all(dir.path() + "\\Sub\\*.gif"), x);  // '\' separates too
  EXPECT_EQ(search_all(dir.path() + "/Sub\\x.gif"), x);
  EXPECT_EQ(search_all(dir.file("SUB/*.gif")), Found{});  // the case is the system's
  EXPECT_EQ(search_all(dir.file("S*/*.gif")), Found{});   // no wildcards in it
  EXPECT_EQ(search_all(dir.file("missing/*.gif")), Found{});
  EXPECT_EQ(search_all(dir.file("Sub/")), Found{});  // an empty name part
  EXPECT_EQ(search_all(dir.file("Sub/*.png")), Found{});

  SearchRecord rec;
  rec.name = "stale";
  EXPECT_EQ(dir_search_first(dir.file("missing/*"), rec), -1);
  EXPECT_TRUE(rec.matches.empty());
  EXPECT_EQ(dir_search_next(rec), -1);
}

TEST(DirSearch, ReportsSizesOver4GiB) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::uint64_t size = (std::uint64_t{5} << 30) + 3;
  const int fd = open(dir.file("big.gif").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const bool sparse = ftruncate(fd, static_cast<off_t>(size)) == 0;
  close(fd);
  if (!sparse) GTEST_SKIP() << "no sparse file over 4 GiB here";
  EXPECT_EQ(search_all(dir.file("*.gif")), (Found{{"big.gif", size}}));
}

// Heap bytes in use, as the C library counts them; -1 where it cannot say
// (another C library, or a sanitizer that keeps a heap of its own).
long long heap_in_use() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long long>(m.uordblks + m.hblkhd);
#else
  return -1;
#endif
}

// A directory of a million matches must fit in little memory: the matches
// cost their names and a few bytes each, not an object and an allocation
// apiece. Names of 20 characters here, too long to be kept inside a string.
TEST(DirSearch, MatchesCostTheirNamesAndAFewBytesEach) {
  if (heap_in_use() < 0) GTEST_SKIP() << "the heap in use cannot be told here";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_file(dir.file("source"), 5);
  constexpr int count = 20000;
  char name[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "match-%010d.gif", i);
    ASSERT_EQ(link(dir.file("source").c_str(), dir.file(name).c_str()), 0) << name;
  }
  SearchRecord rec;
  const long long before = heap_in_use();
  ASSERT_EQ(dir_search_first(dir.file("*.gif"), rec), 0);
  const long long per_match = (heap_in_use() - before) / count;
  EXPECT_LE(per_match, 20 + 12) << "bytes a match";
  EXPECT_EQ(rec.matches.size(), std::size_t{count});
  EXPECT_EQ(rec.name, "match-0000000000.gif");
  EXPECT_EQ(rec.size, 5u);
}

}  // namespace
