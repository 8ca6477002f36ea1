// Hostile inputs through the whole program: files cut anywhere, huge or
// degenerate structures, files that change under the program, entries that
// are no files, over-long texts, every byte in arguments, logs that cannot be
// written. Whatever it is fed, a run must end with its documented message
// and status, leave the terminal in its default colours, change no file it
// should not, and finish within a second.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gifgen/gif_builder.h"
#include "harness/fixture.h"
#include "harness/run.h"
#include "pictoll_test_util.h"

namespace {

using gifgen::GifBuilder;
using gifgen::ImageSpec;
using namespace pictoll_test;

constexpr long kQuickMs = 1000;

// The statuses a run may end with: sums of the check weights, and 250-255.
bool documented_status(int status) {
  return (status >= 0 && status <= 63) || (status >= 250 && status <= 255);
}

// The screen of a run: the terminal's bytes, or standard output without one.
Screen screen_from(const RunResult& r, bool terminal) {
  if (terminal) return screen_of(r);
  Screen s;
  s.feed(r.out);
  return s;
}

// What every run must keep whatever it was fed: it ends by itself, in time,
// with a documented status, the terminal's own colours given back and no
// byte the screen would not understand.
void expect_well_behaved(const RunResult& r, const Screen& screen, long limit_ms = kQuickMs) {
  EXPECT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.signal, 0) << r;
  EXPECT_TRUE(documented_status(r.status)) << r;
  EXPECT_LT(r.elapsed_ms, limit_ms) << r;
  if (!last_sgr(r.terminal).empty()) {
    EXPECT_TRUE(ends_in_default_colours(r.terminal)) << r;
  }
  if (!testing_windows_build()) {  // see ends_in_default_colours
    EXPECT_EQ(screen.attr(), 7) << r;
  }
  EXPECT_TRUE(screen.unknown_sequences().empty()) << r;
}

std::string last_line(const Screen& screen) {
  const auto lines = screen.lines();
  return lines.empty() ? "" : lines.back();
}

// `text` as a whole line of unwrapped_text(). Built by appending: GCC 12
// warns falsely on a literal + std::string temporary.
std::string whole_line(std::string_view text) {
  std::string s = "\n";
  s += text;
  s += '\n';
  return s;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Every regular file in `dir` with its bytes and modification time, to show
// that a run changed nothing it should not.
struct FileState {
  std::string bytes;
  std::int64_t mtime_ns;
  bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> files_in(const TempDir& dir,
                                          const std::vector<std::string>& names) {
  std::map<std::string, FileState> state;
  for (const std::string& name : names) {
    struct stat st {};
    if (::lstat(dir.file(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    state[name] = {read_file(dir.file(name)),
                   std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return state;
}

// The names in `dir`, to show that a run made or removed none.
std::set<std::string> entries(const TempDir& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.path().c_str())) {
    while (const dirent* e = ::readdir(d)) names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

// ------------------------------------------------------------ cut files

enum class Verdict {
  not_a_gif,
  reserved_bit,
  reserved_byte,
  no_terminator,
  unexpected_eof,
  reserved_bits,
  code_size
};

std::string message(Verdict v, const std::string& path) {
  switch (v) {
    case Verdict::not_a_gif: return "ERROR! " + path + " is not a GIF file!";
    case Verdict::reserved_bit: return "ERROR! Reserved zero bit in " + path + " not zero!";
    case Verdict::reserved_byte:
      return "ERROR! Reserved byte after background index in " + path + " not zero!";
    case Verdict::no_terminator: return "ERROR! GIF file terminator not found in " + path + "!";
    case Verdict::unexpected_eof: return "ERROR! Unexpected EOF in " + path + "!";
    case Verdict::reserved_bits: return "ERROR! Reserved zero bits in " + path + " not zeros!";
    case Verdict::code_size: return "ERROR! Code size is out of range in " + path + "!";
  }
  return "";
}

// A file of several images and extensions, and for each offset the failure
// of the file cut just before that byte.
struct AnnotatedGif {
  GifBuilder gif;
  std::vector<Verdict> cut_before;

  void mark(std::size_t from, std::size_t to, Verdict v) {
    cut_before.resize(to, v);
    for (std::size_t i = from; i < to; ++i) cut_before[i] = v;
  }
  // Cut at its introducer the file simply has no trailer; anywhere inside,
  // the sub-blocks end too soon.
  void extension(const std::vector<std::string>& payloads, int label) {
    const std::size_t at = gif.size();
    gif.extension(label, payloads);
    mark(at, at + 1, Verdict::no_terminator);
    mark(at + 1, gif.size(), Verdict::unexpected_eof);
  }
  void image(const ImageSpec& shape, int table_entries) {
    const std::size_t at = gif.size();
    gif.image(shape);
    const std::size_t code_size = at + 10 + 3 * std::size_t(table_entries);
    mark(at, at + 1, Verdict::no_terminator);
    mark(at + 1, at + 10, Verdict::reserved_bits);  // the packed byte reads -1
    mark(at + 10, code_size + 1, Verdict::code_size);
    mark(code_size + 1, gif.size(), Verdict::unexpected_eof);
  }
};

AnnotatedGif several_images() {
  AnnotatedGif a;
  a.gif.header("GIF89a", 2, 2, gifgen::screen_flags(true, 1));
  a.mark(0, 6, Verdict::not_a_gif);
  a.mark(6, 11, Verdict::reserved_bit);  // the packed byte reads -1
  a.mark(11, 13, Verdict::reserved_byte);
  a.gif.color_table(2);
  a.mark(13, a.gif.size(), Verdict::no_terminator);
  a.extension({std::string("\x04\x05\x00\x00", 4)}, 0xF9);
  a.image({.width = 2,
           .height = 2,
           .packed = gifgen::image_flags(true, 1),
           .pixels = std::string("\0\1\1\0", 4)},
          2);
  a.extension({"x"}, 0xFE);
  a.image({.packed = gifgen::image_flags(false, 1, true)}, 0);
  const std::size_t trailer = a.gif.size();
  a.gif.trailer();
  a.mark(trailer, trailer + 1, Verdict::no_terminator);
  return a;
}

std::string cut_name(std::size_t n) {
  char name[16];
  std::snprintf(name, sizeof name, "CUT%03zu.GIF", n);
  return name;
}

// Every cut of a file of two images and two extensions fails with the
// failure of the block it falls in, and the whole file passes: one batch
// run over all of them for the messages, and a single-file run for the
// status of the first cut of each kind.
TEST(Hostile, EveryTruncationOfAFileOfSeveralImages) {
  const AnnotatedGif a = several_images();
  const std::size_t size = a.gif.size();
  ASSERT_EQ(a.cut_before.size(), size);
  TempDir dir;
  std::vector<std::string> messages;
  std::map<Verdict, std::size_t> first_cut;
  for (std::size_t n = 0; n <= size; ++n) {
    write_file(dir.file(cut_name(n)), a.gif.data.substr(0, n));
    if (n == size) break;
    messages.push_back(message(a.cut_before[n], cut_name(n)));
    first_cut.emplace(a.cut_before[n], n);
  }
  ASSERT_EQ(first_cut.size(), 7u);

  RunOptions o;
  o.terminal = false;
  const ProgramRun batch = run_in(dir, {"CUT*.GIF"}, o);
  const Screen screen = screen_from(batch.result, false);
  expect_well_behaved(batch.result, screen);
  EXPECT_EQ(batch.result.status, 0) << batch.result;
  std::vector<std::string> shown;
  for (const std::string& line : screen.lines())
    if (line.rfind("ERROR!", 0) == 0) shown.push_back(line);
  EXPECT_EQ(shown, messages) << batch.result;
  EXPECT_EQ(count_of(batch.result.out, "image size"), 1u) << batch.result;
  EXPECT_EQ(last_line(screen), row_line("image size", std::to_string(size))) << batch.result;

  for (const auto& [verdict, n] : first_cut) {
    SCOPED_TRACE(cut_name(n));
    const ProgramRun run = run_in(dir, {cut_name(n)}, o);
    const Screen one = screen_from(run.result, false);
    expect_well_behaved(run.result, one);
    EXPECT_EQ(run.result.status, 250) << run.result;
    EXPECT_EQ(last_line(one), message(verdict, cut_name(n))) << run.result;
  }
  const ProgramRun whole = run_in(dir, {cut_name(size)}, o);
  expect_well_behaved(whole.result, screen_from(whole.result, false));
  EXPECT_EQ(whole.result.status, 0) << whole.result;
}

// Files too small to be anything, and sub-block lengths that promise more
// than the file holds, on the terminal.
TEST(Hostile, TinyFilesAndLengthsPastTheEnd) {
  const std::string head = GifBuilder{}.header("GIF89a", 1, 1, 0).data;
  struct Case {
    const char* name;
    std::string bytes;
    Verdict verdict;
  };
  const std::vector<Case> cases = {
      {"zero bytes", "", Verdict::not_a_gif},
      {"one byte", "G", Verdict::not_a_gif},
      {"one byte 0xFF", "\xFF", Verdict::not_a_gif},
      {"extension length past the end", head + "!\xFE\xFF" + std::string(200, 'a'),
       Verdict::unexpected_eof},
      {"image length past the end",
       head + std::string(",\0\0\0\0\1\0\1\0\0\2\xC8", 13) + std::string(150, '\0'),
       Verdict::unexpected_eof},
      {"length byte is the last byte", head + "!\xFE\x01", Verdict::unexpected_eof},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("T.GIF"), c.bytes);
    const ProgramRun run = run_in(dir, {"T.GIF"});
    expect_well_behaved(run.result, run.screen);
    EXPECT_EQ(run.result.status, 250) << run.result;
    const std::string text = message(c.verdict, "T.GIF");
    EXPECT_EQ(last_line(run.screen), text) << run.result;
    const int line = int(run.screen.lines().size()) - 1;
    EXPECT_EQ(run.screen.attr_line(line, legend()), attrs(text.size(), 'R')) << run.result;
    EXPECT_EQ(read_file(dir.file("T.GIF")), c.bytes);
  }
}

// ------------------------------------------------------ huge structures

// 100,000 sub-blocks of one byte, and 100,000 images each with its row:
// walked in time, and every image reported.
TEST(Hostile, HundredThousandSubBlocksAndImages) {
  constexpr int kCount = 100000;
  const std::string head =
      GifBuilder{}.header("GIF89a", 1, 1, gifgen::screen_flags(true, 1)).color_table(2).data;
  std::string sub_blocks = head + "!\xFE";
  for (int i = 0; i < kCount; ++i) sub_blocks += "\x01x";
  sub_blocks += std::string("\0;", 2);

  std::string images = head;
  const std::string one_image("\x2C\0\0\0\0\1\0\1\0\0\2\x02\x44\x01\0", 15);
  for (int i = 0; i < kCount; ++i) images += one_image;
  images += ";";

  struct Case {
    const char* name;
    const std::string& bytes;
    std::size_t interlaced_rows;
  };
  for (const Case& c : {Case{"sub-blocks", sub_blocks, 0}, Case{"images", images, kCount}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("MANY.GIF"), c.bytes);
    RunOptions o;
    o.terminal = false;
    const ProgramRun run = run_in(dir, {"MANY.GIF"}, o);
    const Screen screen = screen_from(run.result, false);
    expect_well_behaved(run.result, screen, 2000);
    EXPECT_EQ(run.result.status, 0) << run.result.status;
    EXPECT_EQ(count_of(run.result.out, "\r\nInterlaced.......no"), c.interlaced_rows);
    EXPECT_EQ(last_line(screen), row_line("image size", std::to_string(c.bytes.size())));
  }
}

// A sparse file of 5 GiB: sizes past 32 bits are shown, logged, compared
// and cut exactly, and only the excess after its last ';' goes.
TEST(Hostile, SparseFileOfFiveGiB) {
  constexpr std::uint64_t kSize = 5ull << 30;
  TempDir dir;
  const std::string path = dir.file("BIG.GIF");
  try {
    write_sparse(path, GifBuilder{}.header("GIF89a", 7, 9, 0).data, kSize - 4);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "cannot make a sparse file of 5 GiB here: " << e.what();
  }
  {
    std::string tail(";\0\0\0", 4);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, tail.data(), tail.size()), 4);
    ::close(fd);
  }
  set_mtime(path, 2001, 2, 3);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  // The size minimum is the largest 32-bit value: a size cut to 32 bits
  // (1 GiB) would fail it.
  const ProgramRun run = run_in(dir, {"BIG.GIF", "/i", "/t", "/s-1", "/lbig.log"});
  expect_well_behaved(run.result, run.screen);
  EXPECT_EQ(run.result.status, 0) << run.result;
  const std::string text = unwrapped_text(run.screen);
  EXPECT_NE(text.find(row_line("file size", std::to_string(kSize)) + "\n"), std::string::npos)
      << run.result;
  EXPECT_NE(text.find(row_line("image size", std::to_string(kSize - 3)) +
                      "\n\nTrimmed 3 excess bytes\n"),
            std::string::npos)
      << run.result;

  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(std::uint64_t(after.st_size), kSize - 3);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  char last = 0;
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, &last, 1, off_t(kSize - 4)), 1);
  ::close(fd);
  EXPECT_EQ(last, ';');

  const std::string log = read_file(dir.file("big.log"));
  const std::string record =
      "BIG.GIF        " + std::to_string(kSize - 3) + "  02-03-101     7    9    2  T \r\n";
  ASSERT_GE(log.size(), record.size());
  EXPECT_EQ(log.substr(log.size() - record.size()), record);
}

// ------------------------------------------- files that change under it

// The search lists each file's size before any file is inspected, but each
// file is measured as it is at its turn, as a single-file run of it would
// see it then. A file that grew since (here: it is the log, and the first
// file's record went into it) is measured and cut as it is then; one that
// shrank since (a second name of the first file, which was cut) has nothing
// left to cut.
TEST(Hostile, FileChangedAfterTheSearchIsMeasuredAtItsTurn) {
  const std::string gif = GifBuilder{}.header("GIF89a", 1, 1, 0).trailer().data;  // 14 bytes
  const std::string excess(3, '\0');
  const std::string record_a = "A.GIF              14  12-31-99     1    1    2  \r\n";

  {
    SCOPED_TRACE("grows: the log is the second file");
    TempDir dir;
    write_file(dir.file("A.GIF"), gif);
    write_file(dir.file("B.GIF"), gif + excess);
    set_mtime(dir.file("A.GIF"), 1999, 12, 31);
    const ProgramRun run = run_in(dir, {"*.GIF", "/t", "/lB.GIF"});
    expect_well_behaved(run.result, run.screen);
    EXPECT_EQ(run.result.status, 0) << run.result;
    const std::string text = unwrapped_text(run.screen);
    // The log did not end in a line end: A's record went in after one.
    const std::string grown = std::to_string(gif.size() + excess.size() + 2 + record_a.size());
    EXPECT_NE(text.find(row_line("filename", "B.GIF") + "\n"), std::string::npos) << run.result;
    EXPECT_NE(text.find(row_line("file size", grown)), std::string::npos) << run.result;
    EXPECT_NE(text.find(row_line("image size", "14")), std::string::npos) << run.result;
    EXPECT_EQ(text.find("ERROR!"), std::string::npos) << run.result;
    EXPECT_EQ(last_line(run.screen), "Trimmed 56 excess bytes") << run.result;

    const std::string log = read_file(dir.file("B.GIF"));
    ASSERT_EQ(log.substr(0, gif.size()), gif) << escaped(log);
    const std::string record_b = log.substr(gif.size());
    EXPECT_EQ(record_b.substr(0, 23), "B.GIF              14  ") << escaped(log);
    EXPECT_EQ(record_b.substr(record_b.size() - 21), "    1    1    2  T \r\n") << escaped(log);
  }

  {
    SCOPED_TRACE("shrinks: a second name of the file cut first");
    TempDir dir;
    write_file(dir.file("A.GIF"), gif + excess);
    set_mtime(dir.file("A.GIF"), 2002, 6, 7);
    ASSERT_EQ(::link(dir.file("A.GIF").c_str(), dir.file("B.GIF").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(dir.file("A.GIF").c_str(), &before), 0);
    const ProgramRun run = run_in(dir, {"*.GIF", "/t", "/llog.txt", "--results=r.jsonl"});
    expect_well_behaved(run.result, run.screen);
    EXPECT_EQ(run.result.status, 0) << run.result;
    const std::string text = unwrapped_text(run.screen);
    EXPECT_EQ(count_of(text, "Trimmed 3 excess bytes"), 1u) << run.result;
    const std::size_t b = text.find(row_line("filename", "B.GIF"));
    ASSERT_NE(b, std::string::npos) << run.result;
    EXPECT_NE(text.find(row_line("file size", "14"), b), std::string::npos) << run.result;
    EXPECT_EQ(text.find("ERROR!"), std::string::npos) << run.result;
    EXPECT_EQ(last_line(run.screen), row_line("image size", "14")) << run.result;
    EXPECT_EQ(read_file(dir.file("B.GIF")), gif);
    const std::string record = "B.GIF              14  06-07-102     1    1    2  \r\n";
    const std::string log = read_file(dir.file("log.txt"));
    EXPECT_TRUE(log.ends_with(record)) << escaped(log);
    const std::string results = read_file(dir.file("r.jsonl"));
    EXPECT_NE(results.find("{\"path\":\"B.GIF\",\"status\":0,"), std::string::npos) << results;
    EXPECT_NE(results.find("\"file_size\":14,"), std::string::npos) << results;
    struct stat after {};
    ASSERT_EQ(::stat(dir.file("B.GIF").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
}

// ----------------------------------------------- entries that are no files

void make_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// Names ending in .gif for a FIFO, a socket, a directory, a dangling and a
// looping symbolic link: never matched, never opened, never waited on.
void make_special_entries(const TempDir& dir) {
  ASSERT_EQ(::mkfifo(dir.file("FIFO.GIF").c_str(), 0644), 0);
  make_socket(dir.file("SOCK.GIF"));
  ASSERT_EQ(::mkdir(dir.file("DIR.GIF").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("missing.gif", dir.file("DANGLING.GIF").c_str()), 0);
  ASSERT_EQ(::symlink("LOOP.GIF", dir.file("LOOP.GIF").c_str()), 0);
}

TEST(Hostile, EntriesThatAreNoFilesAreNeverMatched) {
  // Windows has neither FIFOs, sockets nor these links; its directories are
  // in Search.NothingMatches.
  if (testing_windows_build()) GTEST_SKIP() << "FIFOs, sockets and symbolic links are POSIX's";
  TempDir dir;
  make_special_entries(dir);
  write_file(dir.file("REAL.GIF"), gifgen::minimal_gif());

  // Named exactly, an entry that is there but no file cannot be opened (and
  // is not opened: the run would block on the FIFO); a link to nothing is no
  // entry, so the name is a pattern that finds nothing.
  struct Case {
    std::string name;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"FIFO.GIF", 255, "ERROR! Could not open FIFO.GIF!"},
      {"SOCK.GIF", 255, "ERROR! Could not open SOCK.GIF!"},
      {"DIR.GIF", 255, "ERROR! Could not open DIR.GIF!"},
      {"DANGLING.GIF", 254, "ERROR! DANGLING.GIF not found!"},
      {"LOOP.GIF", 254, "ERROR! LOOP.GIF not found!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = run_in(dir, {c.name});
    expect_well_behaved(run.result, run.screen);
    EXPECT_EQ(run.result.status, c.status) << run.result;
    const auto lines = run.screen.lines();
    ASSERT_GE(lines.size(), 4u) << run.result;
    EXPECT_EQ(lines[3], c.message) << run.result;
  }

  const ProgramRun batch = run_in(dir, {"*.gif"});
  expect_well_behaved(batch.result, batch.screen);
  EXPECT_EQ(batch.result.status, 0) << batch.result;
  const std::string text = unwrapped_text(batch.screen);
  EXPECT_EQ(count_of(text, "filename"), 1u) << batch.result;
  EXPECT_NE(text.find(row_line("filename", "REAL.GIF")), std::string::npos) << batch.result;
  EXPECT_EQ(text.find("ERROR!"), std::string::npos) << batch.result;
}

// Among them a file the user may not read: reported and skipped, nothing
// else touched.
TEST(Hostile, UnreadableFileAmongEntriesThatAreNoFiles) {
  if (testing_windows_build()) GTEST_SKIP() << "FIFOs, sockets and symbolic links are POSIX's";
  const std::string reason = unprivileged_skip_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  make_special_entries(dir);
  write_file(dir.file("NOREAD.GIF"), gifgen::minimal_gif() + "xyz");
  write_file(dir.file("REAL.GIF"), gifgen::minimal_gif());
  const std::vector<std::string> names = {"NOREAD.GIF", "REAL.GIF"};
  const auto before = files_in(dir, names);
  ASSERT_EQ(::chmod(dir.file("NOREAD.GIF").c_str(), 0), 0);

  RunOptions o;
  o.unprivileged = true;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"NOREAD.GIF", "/t"}, std::vector<std::string>{"*.GIF", "/t"}}) {
    SCOPED_TRACE(args[0]);
    const ProgramRun run = run_in(dir, args, o);
    expect_well_behaved(run.result, run.screen);
    const std::string text = unwrapped_text(run.screen);
    EXPECT_NE(text.find(whole_line("ERROR! Could not open NOREAD.GIF!")), std::string::npos)
        << run.result;
    if (args[0] == "*.GIF") {
      EXPECT_EQ(run.result.status, 0) << run.result;
      EXPECT_EQ(count_of(text, "filename"), 1u) << run.result;
      EXPECT_EQ(count_of(text, "ERROR!"), 1u) << run.result;
      EXPECT_EQ(last_line(run.screen), row_line("image size", "35")) << run.result;
    } else {
      EXPECT_EQ(run.result.status, 255) << run.result;
    }
  }
  ASSERT_EQ(::chmod(dir.file("NOREAD.GIF").c_str(), 0644), 0);  // to read it back, not being root
  EXPECT_EQ(files_in(dir, names), before);
}

// ---------------------------------------------------------- long texts

// Texts longer than the program holds are refused or reported, never cut
// or overflowed: a pattern of 179 characters is searched and one of 180 is
// not, whatever makes up its length.
TEST(Hostile, OverLongArguments) {
  TempDir dir;
  write_file(dir.file("A.GIF"), gifgen::minimal_gif());
  write_file(dir.file("AA.GIF"), gifgen::minimal_gif());
  std::string dots;
  while (dots.size() < 174) dots += "./";
  const std::string p179 = dots + "A.GIF";
  const std::string p180 = dots + "AA.GIF";
  ASSERT_EQ(p179.size(), 179u);
  ASSERT_EQ(p180.size(), 180u);
  const std::string long_name = std::string(9996, 'a') + ".gif";
  const std::string long_log(9998, 'l');

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string seen;  // a line the screen must show
  };
  const std::vector<Case> cases = {
      {"pattern of 179 through its directory part", {p179}, 0, row_line("filename", "A.GIF")},
      {"pattern of 180", {p180}, 255, "ERROR! " + p180 + " is too long!"},
      {"pattern of 10,000",
       {long_name},
       255,
       std::string("ERROR! ") + upper(long_name) + " is too long!"},
      {"option of 10,000 without a letter",
       {"A.GIF", std::string("/").append(9999, '0')},
       0,
       row_line("image size", "35")},
      {"number of 10,000 digits",
       {"A.GIF", std::string("/w").append(9997, '0') + "2"},
       1,
       "A.GIF: Width is below Minimum of 2"},
      {"log path of 10,000",
       {"A.GIF", "/l" + long_log},
       253,
       "ERROR! Can't open log file " + long_log + "!"},
  };
  const auto before = files_in(dir, {"A.GIF", "AA.GIF"});
  const auto names = entries(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = run_in(dir, c.args);
    expect_well_behaved(run.result, run.screen);
    EXPECT_EQ(run.result.status, c.status) << run.result;
    EXPECT_NE(unwrapped_text(run.screen).find(whole_line(c.seen)), std::string::npos) << run.result;
    if (c.status == 255) {
      EXPECT_EQ(unwrapped_text(run.screen).find("PicToll"), std::string::npos) << run.result;
    }
  }
  EXPECT_EQ(files_in(dir, {"A.GIF", "AA.GIF"}), before);
  EXPECT_EQ(entries(dir), names);
}

// A found name whose path passes 179 characters cannot be opened, with no
// directory part at all; one of 179 is inspected.
TEST(Hostile, FoundNameLongerThanAPath) {
  TempDir dir;
  const std::string fits = std::string(175, 'f') + ".gif";
  const std::string too_long = std::string(176, 't') + ".gif";
  write_file(dir.file(fits), gifgen::minimal_gif());
  write_file(dir.file(too_long), gifgen::minimal_gif());
  const ProgramRun run = run_in(dir, {"*.gif", "/lx.log"});
  expect_well_behaved(run.result, run.screen);
  EXPECT_EQ(run.result.status, 0) << run.result;
  const std::string text = unwrapped_text(run.screen);
  EXPECT_NE(text.find(whole_line(row_line("filename", fits))), std::string::npos) << run.result;
  EXPECT_NE(text.find(whole_line("ERROR! Could not open " + too_long + "!")), std::string::npos)
      << run.result;
  const std::string log = read_file(dir.file("x.log"));
  EXPECT_NE(log.find(too_long + " COULD NOT OPEN\r\n"), std::string::npos) << escaped(log);
}

// ------------------------------------------------------- every byte

// The byte as the console shows text from outside. In these groups no byte
// from 0x80 up is part of a well-formed UTF-8 sequence.
std::string shown(unsigned char b) {
  if (b < 0x20 || b >= 0x7F) return "?";
  if (b >= 'a' && b <= 'z') return std::string(1, char(b - 'a' + 'A'));
  return std::string(1, char(b));
}

// Each byte from 0x01 to 0xFF in the pattern and in options: the pattern
// is shown harmless, an option does what its letter says or nothing, and
// the file is changed by nothing. The bytes that give a pattern its meaning
// ('*', '?', '/', '\\') go alone; the others sixteen to a pattern.
// (Windows hands a program its arguments through a code page, which may
// turn a byte from 0x80 up into another, even a letter: there those bytes
// are left out, and what '?' matches is the system search's own.)
TEST(Hostile, EveryByteInPatternsAndOptions) {
  const int last_byte = testing_windows_build() ? 0x7F : 0xFF;
  TempDir dir;
  const std::string gif = gifgen::minimal_gif();
  write_file(dir.file("A.GIF"), gif);
  const auto names = entries(dir);

  const auto gives_meaning = [](char c) { return c != '\0' && std::strchr("*?/\\", c) != nullptr; };
  std::vector<std::string> groups;
  for (int b = 1; b <= last_byte; ++b) {
    const char c = char(b);
    if (groups.empty() || groups.back().size() == 16 || gives_meaning(c) ||
        gives_meaning(groups.back()[0]))
      groups.emplace_back();
    groups.back() += c;
  }
  for (const std::string& bytes : groups) {
    SCOPED_TRACE("bytes " + escaped(bytes));
    std::vector<std::string> args = {"A" + bytes + ".GIF"};
    std::string expected_shown;
    for (const char c : bytes) {
      expected_shown += shown(static_cast<unsigned char>(c));
      // No '/l': it would make a log named after the byte.
      if (c == 'l' || c == 'L') continue;
      args.push_back(std::string("/") + c + "7");
      args.push_back(std::string("/x") + c);
    }
    RunOptions o;
    o.terminal = false;
    const ProgramRun run = run_in(dir, args, o);
    const Screen screen = screen_from(run.result, false);
    expect_well_behaved(run.result, screen);
    for (const char c : run.result.out) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\r' && c != '\n') || u == 0x7F) {
        ADD_FAILURE() << "control byte " << int(u) << " reached the screen: " << run.result;
        break;
      }
    }
    // The same options over a file that is found.
    std::vector<std::string> found_args = args;
    found_args[0] = "A.GIF";
    const ProgramRun found = run_in(dir, found_args, o);
    expect_well_behaved(found.result, screen_from(found.result, false));
    const bool quiet = bytes.find_first_of("qQ") != std::string::npos;
    EXPECT_EQ(found.result.out.find(row_line("filename", "A.GIF")) != std::string::npos, !quiet)
        << found.result;

    if (bytes == "?" && testing_windows_build()) {
      // Wine's search matches '?' to exactly one character (Windows' own, to
      // none before a dot as well).
    } else if (bytes == "?" || bytes == "*") {
      EXPECT_EQ(run.result.status, 0) << run.result;  // A.GIF is found
      EXPECT_EQ(last_line(screen), row_line("image size", "35")) << run.result;
    } else {
      // '/' and '\\' name a directory that is not there.
      EXPECT_EQ(run.result.status, 254) << run.result;
      const std::string not_found = "ERROR! A" + expected_shown + ".GIF not found!";
      EXPECT_NE(unwrapped_text(screen).find(whole_line(not_found)), std::string::npos)
          << run.result;
    }
  }
  EXPECT_EQ(read_file(dir.file("A.GIF")), gif);
  EXPECT_EQ(entries(dir), names);
}

// -------------------------------------------------------- bad log paths

// A log that is no regular file or may not be written: refused before any
// search, never waited on, nothing created or changed.
TEST(Hostile, LogPathThatCannotBeWritten) {
  TempDir dir;
  write_file(dir.file("A.GIF"), gifgen::minimal_gif());
  ASSERT_EQ(::mkdir(dir.file("logdir").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo.log").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("fifo.log", dir.file("tofifo.log").c_str()), 0);
  make_socket(dir.file("sock.log"));
  write_file(dir.file("locked.log"), "old lines\r\n");
  ASSERT_EQ(::chmod(dir.file("locked.log").c_str(), 0444), 0);
  const std::string unprivileged = unprivileged_skip_reason();

  struct Case {
    const char* path;
    bool needs_unprivileged;
  };
  const std::vector<Case> cases = {
      {"logdir", false},   {"fifo.log", false},  {"tofifo.log", false},
      {"sock.log", false}, {"locked.log", true},
  };
  const std::vector<std::string> names = {"A.GIF", "locked.log"};
  const auto before = files_in(dir, names);
  const auto listed = entries(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.needs_unprivileged && !unprivileged.empty()) {
      std::printf("skipped %s: %s\n", c.path, unprivileged.c_str());
      continue;
    }
    RunOptions o;
    o.unprivileged = c.needs_unprivileged;
    const ProgramRun run = run_in(dir, {"*.GIF", std::string("/l") + c.path}, o);
    expect_well_behaved(run.result, run.screen);
    EXPECT_EQ(run.result.status, 253) << run.result;
    const std::string msg = std::string("ERROR! Can't open log file ") + c.path + "!";
    EXPECT_EQ(run.screen.lines(), concat({banner_lines(), {msg}})) << run.result;
    EXPECT_EQ(run.screen.attr_line(3, legend()), attrs(msg.size(), 'R')) << run.result;
  }
  EXPECT_EQ(files_in(dir, names), before);
  EXPECT_EQ(entries(dir), listed);
  struct stat st {};
  ASSERT_EQ(::lstat(dir.file("fifo.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// ------------------------------------------- closed standard streams

// Started with standard output closed and no terminal, the report has
// nowhere to go. It must not land in whatever the program opens next: the
// log must hold its own lines only, and the file stay as it was.
TEST(Hostile, ClosedStandardOutputSendsNoReportIntoTheLog) {
  TempDir dir;
  const std::string gif = GifBuilder{}.header("GIF89a", 1, 1, 0).trailer().data;
  write_file(dir.file("X.GIF"), gif);
  set_mtime(dir.file("X.GIF"), 2003, 4, 5);
  RunOptions o;
  o.terminal = false;
  o.program = "/bin/sh";
  o.env = launcher_environment();
  // The Windows build goes through its launcher, "$1".
  const std::string launcher = program_launcher();
  const std::string exec = launcher.empty() ? "exec \"$0\"" : "exec \"$1\" \"$0\"";
  for (const char* closing : {">&-", ">&- 0<&-"}) {
    SCOPED_TRACE(closing);
    ::unlink(dir.file("LOG.TXT").c_str());
    const RunResult r =
        run_in(dir, {"-c", exec + " X.GIF /lLOG.TXT " + closing, program_path(), launcher}, o)
            .result;
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(read_file(dir.file("LOG.TXT")),
              log_header_bytes + "X.GIF              14  04-05-103     1    1    2  \r\n");
    EXPECT_EQ(read_file(dir.file("X.GIF")), gif);
  }
}

}  // namespace
