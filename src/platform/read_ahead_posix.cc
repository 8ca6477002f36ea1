#define _FILE_OFFSET_BITS 64  // 64-bit sizes on 32-bit systems too

#include "platform/read_ahead.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/file_descriptor_posix.h"
#include "platform/io_posix.h"

// One helper thread asks for the files ahead (open, posix_fadvise WILLNEED,
// close), so that the program's own thread, which does everything the user
// sees, spends no system call on it. It starts once a file whose turn it is
// has pages that are not in memory (the first few files and every
// probe_turns-th are looked at), or once two files' turns close together
// have taken longer than cached files' would (the only sign where the
// system cannot tell what is in memory): a run whose files are all in
// memory stays a single thread, as fast as before. The helper only ever reads the match list and
// holds one descriptor at a time, never two. It keeps none from the
// program's own thread: once descriptors run short, for its own open or for
// an open of the program's thread (which then tries again, see
// file_descriptor_holder), it stops for good.
namespace {

// Each request covers at most this much: the system may cut a longer one
// to its read-ahead window.
constexpr std::uint64_t request_bytes = 128 * 1024;

// A file that takes several of the reader's reads gets the sequential hint.
constexpr std::uint64_t sequential_from = 1024 * 1024;

// A turn longer than this, plus the file's size at a gigabyte a second,
// was spent waiting for the device (or for a slow terminal; either way a
// helper costs the run nothing it would notice).
constexpr std::int64_t slow_turn_ns = 200'000;
constexpr std::size_t slow_turns_within = 16;

// The files whose pages are looked at before the helper is needed: the
// first ones, then every probe_turns-th.
constexpr std::size_t probe_first = 4;
constexpr std::size_t probe_turns = 16;

// Names of a list kept for the helper: twice the window, so that a name is
// written over only well after its turn.
constexpr std::size_t list_slots = 2 * read_ahead_files;

struct Helper {
  const MatchList* list = nullptr;
  // Or a list read as the run goes: name i in slot i % list_slots, the
  // first `listed` names handed over; both under names_lock.
  bool from_list = false;
  std::string listed_names[list_slots];
  std::size_t listed = 0;
  pthread_mutex_t names_lock = PTHREAD_MUTEX_INITIALIZER;
  bool armed = false;           // a batch run, the helper not yet needed
  std::size_t current = 0;      // the turn of the file open now
  bool probing = false;         // the system can tell which pages are in memory
  std::int64_t turn_began = 0;  // when the current turn began
  std::size_t slow_turn = 0;    // the last turn after a slow one, or 0
  std::string path;             // the prefix, then each name in turn
  std::size_t prefix_length = 0;
  std::atomic<std::uint32_t> turn{0};
  // The helper sleeps until the turn reaches this; the program's thread
  // wakes it only then, so a cached run does not pay a wake-up per file.
  std::atomic<std::uint32_t> wake_at{std::numeric_limits<std::uint32_t>::max()};
  std::atomic<bool> stop{false};
  // The helper's sleep: a mutex and condition that are never destroyed, so
  // the process may end at any moment.
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t woken = PTHREAD_COND_INITIALIZER;
  pthread_t thread{};
  bool running = false;
};
Helper helper;

enum class Cached { all, not_all, unknown };

// Whether every page of `fd` (of `size` bytes) is in the page cache. Linux
// 6.5 and later say it without a read, which would change the file's access
// time; elsewhere, and before, it is unknown.
Cached cached(int fd, std::uint64_t size) {
#if defined(__linux__)
  struct Range {
    std::uint64_t off, len;
  } range{0, 0};
  struct Counts {
    std::uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } counts{};
#ifdef SYS_cachestat
  constexpr long cachestat_call = SYS_cachestat;
#else
  constexpr long cachestat_call = 451;  // the same on every architecture
#endif
  if (syscall(cachestat_call, fd, &range, &counts, 0) != 0) return Cached::unknown;
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return counts.cache >= (size + page - 1) / page ? Cached::all : Cached::not_all;
#else
  (void)fd;
  (void)size;
  return Cached::unknown;
#endif
}

struct Asked {
  std::uint64_t bytes = 0;     // asked for
  bool cached = false;         // every page was there already
  bool no_descriptor = false;  // the open found none left
};

// Asks for the first `limit` bytes of the regular file at `path`, unless
// they are all cached. Anything else there (gone, a FIFO, a device) is left
// alone, not even opened: an open can have effects of its own.
Asked ask_for(const char* path, std::uint64_t limit) {
  Asked asked;
  struct stat before {};
  if (stat(path, &before) != 0 || !S_ISREG(before.st_mode)) return asked;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  asked.no_descriptor = fd < 0 && (errno == EMFILE || errno == ENFILE);
  if (fd < 0) return asked;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == before.st_dev &&
      st.st_ino == before.st_ino) {
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t end = size < limit ? size : limit;
    asked.cached = cached(fd, size) == Cached::all;
    for (std::uint64_t at = 0; at < end && !asked.cached; at += request_bytes) {
      const std::uint64_t n = end - at < request_bytes ? end - at : request_bytes;
      if (posix_fadvise(fd, static_cast<off_t>(at), static_cast<off_t>(n), POSIX_FADV_WILLNEED) !=
          0)
        break;
      asked.bytes = at + n;
    }
  }
  close(fd);
  return asked;
}

// Files found cached before they were asked for: after this many in a row
// the run counts as cached, and only every probe_every-th file is looked at,
// until one is not cached.
constexpr int cached_to_skip = 16;
constexpr std::size_t probe_every = 64;

// The path of the batch's file `i` into h.path; false when a list has not
// handed it over yet (or wrote it over since, long after its turn).
bool path_of(Helper& h, std::size_t i) {
  if (!h.from_list) {
    h.path.resize(h.prefix_length);
    h.path += h.list->name(i);
    return true;
  }
  pthread_mutex_lock(&h.names_lock);
  const bool known = i < h.listed && h.listed - i <= list_slots;
  if (known) h.path = h.listed_names[i % list_slots];
  pthread_mutex_unlock(&h.names_lock);
  return known;
}

void* run_helper(void*) {
  Helper& h = helper;
  const std::size_t count = h.from_list ? std::numeric_limits<std::size_t>::max() : h.list->size();
  // Bytes asked for each file of the window, by index modulo its length.
  std::uint64_t asked[read_ahead_files] = {};
  std::uint64_t window_bytes = 0;
  std::size_t next = h.turn.load() + 1;  // the next file to ask for
  std::size_t window_from = next;        // the first file whose bytes still count
  int cached_in_a_row = 0;
  for (;;) {
    const std::size_t t = h.turn.load();
    if (h.stop.load()) break;
    // Files whose turn has come no longer count.
    for (; window_from <= t && window_from < next; ++window_from)
      window_bytes -= asked[window_from % read_ahead_files];
    if (next <= t) window_from = next = t + 1;
    if (next >= count) break;  // everything is asked for
    const bool cached_run = cached_in_a_row >= cached_to_skip;
    const bool room_in_files = next - t <= read_ahead_files;
    // Opening a file costs more than the rest: in a cached run most are
    // passed over.
    const bool look = !cached_run || next % probe_every == 0;
    // A name the list has not given yet comes by the next turn.
    if (room_in_files && window_bytes < read_ahead_bytes && (!look || path_of(h, next))) {
      Asked got;
      if (look) {
        got = ask_for(h.path.c_str(), read_ahead_bytes - window_bytes);
        if (got.no_descriptor) break;  // the program's thread needs them more
        cached_in_a_row = got.cached ? cached_in_a_row + 1 : 0;
      }
      asked[next % read_ahead_files] = got.bytes;
      window_bytes += got.bytes;
      ++next;
      continue;
    }
    // Full: wait until a quarter of the files have had their turn; in a
    // cached run, until the next file to look at comes into the window;
    // held back by the bytes, until the next turn.
    std::size_t wake = t + 1;
    if (!room_in_files && cached_run) {
      const std::size_t probe = (next + probe_every - 1) / probe_every * probe_every;
      if (probe - read_ahead_files > wake) wake = probe - read_ahead_files;
    } else if (!room_in_files) {
      wake = next - read_ahead_files + read_ahead_files / 4;
    }
    pthread_mutex_lock(&h.lock);
    h.wake_at.store(static_cast<std::uint32_t>(wake));
    while (h.turn.load() < wake && !h.stop.load()) pthread_cond_wait(&h.woken, &h.lock);
    h.wake_at.store(std::numeric_limits<std::uint32_t>::max());
    pthread_mutex_unlock(&h.lock);
  }
  return nullptr;
}

// Wakes the helper if it sleeps. The turn is stored before and the helper
// looks at it under the lock, so no wake-up is lost; a plain store of the
// turn needs no lock at all.
void wake_helper() {
  Helper& h = helper;
  pthread_mutex_lock(&h.lock);
  h.wake_at.store(std::numeric_limits<std::uint32_t>::max());
  pthread_cond_signal(&h.woken);
  pthread_mutex_unlock(&h.lock);
}

}  // namespace

namespace {

// For an open of the program's own thread that found no descriptor left:
// the read-ahead stops for good, holding none. True when it was running,
// so that a second try may get one now.
bool let_go() {
  const bool was_running = helper.running;
  read_ahead_stop();
  return was_running;
}

}  // namespace

void read_ahead_start(const std::string& prefix, const MatchList& list) {
  read_ahead_stop();
  file_descriptor_holder(let_go);
  // Turns are counted in 32 bits; a list that long reads without the help.
  if (list.size() < 2 || list.size() >= std::numeric_limits<std::uint32_t>::max()) return;
  Helper& h = helper;
  h.list = &list;
  h.path = prefix;
  h.prefix_length = prefix.size();
  h.armed = true;
  h.current = 0;
  h.probing = true;
  h.slow_turn = 0;
  h.turn_began = now_ns();
}

namespace {

// Starts the helper with the match at `index` having its turn.
void start_helper(std::size_t index) {
  Helper& h = helper;
  h.turn.store(static_cast<std::uint32_t>(index));
  h.wake_at.store(std::numeric_limits<std::uint32_t>::max());
  h.stop.store(false);

  // Every signal goes to the program's own thread.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_attr_t attr;
  bool made = pthread_attr_init(&attr) == 0;
  if (made) {
    pthread_attr_setstacksize(&attr, 256 * 1024);
    made = pthread_create(&h.thread, &attr, run_helper, nullptr) == 0;
    pthread_attr_destroy(&attr);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // Without the helper the run goes as it would without read-ahead.
  h.running = made;
}

}  // namespace

namespace {

// The file at `index` has its turn; `sized` when the one before it was
// `ended_size` bytes.
void take_turn(std::size_t index, bool sized, std::uint64_t ended_size) {
  Helper& h = helper;
  if (h.running) {
    const auto turn = static_cast<std::uint32_t>(index);
    h.turn.store(turn);
    if (turn >= h.wake_at.load()) wake_helper();
    return;
  }
  if (!h.armed) return;
  h.current = index;
  const std::int64_t now = now_ns();
  const std::int64_t took = now - h.turn_began;
  h.turn_began = now;
  if (!sized) return;
  const std::uint64_t size = ended_size;
  const std::int64_t cached_ns =
      slow_turn_ns + static_cast<std::int64_t>(size > (1ull << 40) ? 1ull << 40 : size);
  if (took <= cached_ns) return;
  // One slow turn may be the system's doing (another process had the
  // processor); two close together are the device's.
  if (h.slow_turn == 0 || index - h.slow_turn > slow_turns_within) {
    h.slow_turn = index;
    return;
  }
  h.armed = false;
  start_helper(index);
}

}  // namespace

void read_ahead_turn(std::size_t index) {
  const Helper& h = helper;
  const bool sized = h.armed && !h.running && index > 0 && index < h.list->size();
  take_turn(index, sized, sized ? h.list->file_size(index - 1) : 0);
}

void read_ahead_start_list() {
  read_ahead_stop();
  file_descriptor_holder(let_go);
  Helper& h = helper;
  h.from_list = true;
  h.listed = 0;
  h.path.clear();
  h.prefix_length = 0;
  h.armed = true;
  h.current = 0;
  h.probing = true;
  h.slow_turn = 0;
  h.turn_began = now_ns();
}

void read_ahead_add(std::string_view path) {
  Helper& h = helper;
  if (!h.from_list) return;
  pthread_mutex_lock(&h.names_lock);
  h.listed_names[h.listed % list_slots].assign(path);
  ++h.listed;
  pthread_mutex_unlock(&h.names_lock);
}

void read_ahead_turn(std::size_t index, std::uint64_t ended_size) {
  // Turns are counted in 32 bits: a list that long reads on without help.
  if (index >= std::numeric_limits<std::uint32_t>::max() - 1) {
    read_ahead_stop();
    return;
  }
  take_turn(index, index > 0, ended_size);
}

void read_ahead_stop() {
  Helper& h = helper;
  h.armed = false;
  if (!h.running) {
    h.from_list = false;
    return;
  }
  h.stop.store(true);
  h.turn.store(std::numeric_limits<std::uint32_t>::max());
  wake_helper();
  pthread_join(h.thread, nullptr);
  h.running = false;
  h.list = nullptr;
  h.from_list = false;
}

void read_ahead_opened(FileHandle f, std::uint64_t size) {
  if (f == no_file) return;
  Helper& h = helper;
  if (h.armed && h.probing && (h.current < probe_first || h.current % probe_turns == 0)) {
    switch (cached(file_descriptor(f), size)) {
      case Cached::all: break;
      case Cached::not_all:
        h.armed = false;
        start_helper(h.current);
        break;
      case Cached::unknown: h.probing = false; break;  // the turns' times tell
    }
  }
  if (size >= sequential_from) posix_fadvise(file_descriptor(f), 0, 0, POSIX_FADV_SEQUENTIAL);
}
