#include "platform/read_ahead.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wide_path_win32.h"

// One helper thread reads the files ahead of the turn once (open, read into
// a scratch block, close), so that the system's cache holds them when their
// turn comes; the program's own thread, which does everything the user
// sees, spends nothing on it. It opens each file with every sharing flag,
// so no cut's open for update is ever refused for it, and holds one handle
// at a time. The system cannot tell here which files are in memory: the
// helper starts once two turns close together have taken longer than a
// cached file's would, so a batch whose files are all in memory stays a
// single thread, as fast as before.
namespace {

// A turn longer than this, plus the file's size at a gigabyte a second,
// was spent waiting for the device (or for a slow console; either way a
// helper costs the run nothing it would notice). A cached turn takes a
// fraction of it, under Wine too.
constexpr std::int64_t slow_turn_ns = 2'000'000;
constexpr std::size_t slow_turns_within = 16;

// Each read of the helper, and what it reads into.
constexpr DWORD read_bytes = 256 * 1024;

// Names of a list kept for the helper: twice the window, so that a name is
// written over only well after its turn.
constexpr std::size_t list_slots = 2 * read_ahead_files;

using Clock = std::chrono::steady_clock;

struct Helper {
  std::mutex lock;
  std::condition_variable woken;
  // A pattern's matches behind `prefix`, or a list's names, name i in slot
  // i % list_slots, the first `listed` handed over.
  const MatchList* list = nullptr;
  std::string prefix;
  bool from_list = false;
  std::string listed_names[list_slots];
  std::size_t listed = 0;
  bool armed = false;  // a batch run, the helper not yet needed
  std::size_t turn = 0;
  Clock::time_point turn_began;
  // Of the file whose turn it is, once opened (by a job's thread too, in a
  // run without the read-ahead).
  std::atomic<std::uint64_t> turn_size{0};
  std::size_t slow_turn = 0;  // the last turn after a slow one, or 0
  bool stop = false;
  std::thread thread;
};
Helper helper;

// The path of file `i`, or false while a list has not handed it over (or
// wrote it over since, long after its turn). Under the lock.
bool path_of(Helper& h, std::size_t i, std::string& path) {
  if (!h.from_list) {
    if (i >= h.list->size()) return false;
    path = h.prefix;
    path += h.list->name(i);
    return true;
  }
  if (i >= h.listed || h.listed - i > list_slots) return false;
  path = h.listed_names[i % list_slots];
  return true;
}

// Reads at most `limit` bytes of the regular file at `path`; the bytes read.
// A directory or a device is left alone.
// The file's last-access time stays as it was: the check takes it at its own
// open and a cut gives it back, so a read ahead must not move it. A file
// whose time cannot be held so is not read ahead.
std::uint64_t read_once(const std::string& path, std::uint64_t limit, std::vector<char>& block) {
  HANDLE f = CreateFileW(wide_full_path(path).c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  const FILETIME unchanged{0xFFFFFFFFu, 0xFFFFFFFFu};
  if (!SetFileTime(f, nullptr, &unchanged, nullptr)) {
    CloseHandle(f);
    return 0;
  }
  std::uint64_t done = 0;
  FILE_STANDARD_INFO info{};
  if (GetFileInformationByHandleEx(f, FileStandardInfo, &info, sizeof info) && !info.Directory) {
    DWORD got = 0;
    while (done < limit && ReadFile(f, block.data(), read_bytes, &got, nullptr) && got > 0)
      done += got;
  }
  CloseHandle(f);
  return done;
}

void run_helper() {
  Helper& h = helper;
  std::vector<char> block(read_bytes);
  // Bytes read of each file of the window, by index modulo its length.
  std::uint64_t read_of[read_ahead_files] = {};
  std::uint64_t window_bytes = 0;
  std::unique_lock<std::mutex> lock(h.lock);
  std::size_t next = h.turn + 1;  // the next file to read
  std::size_t window_from = next;
  std::string path;
  for (;;) {
    if (h.stop) return;
    // Files whose turn has come no longer count.
    for (; window_from <= h.turn && window_from < next; ++window_from)
      window_bytes -= read_of[window_from % read_ahead_files];
    if (next <= h.turn) window_from = next = h.turn + 1;
    if (!h.from_list && next >= h.list->size()) return;  // everything is read
    const bool room = next - h.turn <= read_ahead_files && window_bytes < read_ahead_bytes;
    if (!room || !path_of(h, next, path)) {
      h.woken.wait(lock);
      continue;
    }
    const std::uint64_t limit = read_ahead_bytes - window_bytes;
    lock.unlock();
    const std::uint64_t got = read_once(path, limit, block);
    lock.lock();
    read_of[next % read_ahead_files] = got;
    window_bytes += got;
    ++next;
  }
}

void begin(Helper& h) {
  h.armed = true;
  h.turn = 0;
  h.turn_began = Clock::now();
  h.turn_size = 0;
  h.slow_turn = 0;
  h.stop = false;
}

// The turn that ended was slow: a second one close after it starts the
// helper. Under the lock.
void turn_ended(Helper& h, std::uint64_t size) {
  if (!h.armed) return;
  const Clock::time_point now = Clock::now();
  const std::int64_t took =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - h.turn_began).count();
  h.turn_began = now;
  const std::uint64_t capped = size > (std::uint64_t{1} << 40) ? std::uint64_t{1} << 40 : size;
  if (took <= slow_turn_ns + static_cast<std::int64_t>(capped)) return;
  if (h.slow_turn != 0 && h.turn + 1 - h.slow_turn <= slow_turns_within) {
    h.armed = false;
    try {
      h.thread = std::thread(run_helper);
    } catch (...) {
      // No thread: the run goes on without the read-ahead.
    }
    return;
  }
  h.slow_turn = h.turn + 1;
}

}  // namespace

void read_ahead_start(const std::string& prefix, const MatchList& list) {
  read_ahead_stop();
  std::lock_guard<std::mutex> guard(helper.lock);
  helper.list = &list;
  helper.prefix = prefix;
  helper.from_list = false;
  begin(helper);
}

void read_ahead_turn(std::size_t index) {
  Helper& h = helper;
  if (!h.armed && !h.thread.joinable()) return;
  std::lock_guard<std::mutex> guard(h.lock);
  turn_ended(h, h.turn_size.exchange(0));
  h.turn = index;
  h.woken.notify_one();
}

void read_ahead_start_list() {
  read_ahead_stop();
  std::lock_guard<std::mutex> guard(helper.lock);
  helper.list = nullptr;
  helper.from_list = true;
  helper.listed = 0;
  begin(helper);
}

void read_ahead_add(std::string_view path) {
  Helper& h = helper;
  std::lock_guard<std::mutex> guard(h.lock);
  if (!h.from_list) return;
  h.listed_names[h.listed % list_slots].assign(path);
  ++h.listed;
  if (h.thread.joinable()) h.woken.notify_one();
}

void read_ahead_turn(std::size_t index, std::uint64_t ended_size) {
  Helper& h = helper;
  if (!h.armed && !h.thread.joinable()) return;
  std::lock_guard<std::mutex> guard(h.lock);
  turn_ended(h, ended_size);
  h.turn = index;
  h.woken.notify_one();
}

void read_ahead_stop() {
  Helper& h = helper;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    h.armed = false;
    h.stop = true;
    h.woken.notify_one();
  }
  if (h.thread.joinable()) h.thread.join();
}

void read_ahead_opened(FileHandle, std::uint64_t size) { helper.turn_size = size; }
