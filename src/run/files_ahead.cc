#include "run/files_ahead.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "gif/images_ahead.h"
#include "platform/interrupt.h"
#include "platform/wait.h"

namespace {

// How often a wait for a worker looks at the interrupt key.
constexpr std::chrono::milliseconds poll_period{20};

// The most room a told slot keeps for the events of the next file: what a
// few dozen images take. A file of many images gives its room back.
constexpr std::size_t kept_room = 16 * 1024;

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace

FilesAhead::FilesAhead(NameSource& names, const CheckOptions& o, EventsKept kept,
                       std::vector<FileIdentity> written, unsigned jobs)
    : names_(names),
      o_(o),
      kept_(kept),
      jobs_(jobs),
      // Many files a worker keep each busy while the turns are told, and
      // refilling half the window at a time wakes them seldom: each wake of
      // the workers costs the program's thread, which every file waits on.
      depth_(jobs > 1 ? 32 * std::size_t{jobs} : 1),
      changed_(std::move(written)),
      ring_(depth_) {}

FilesAhead::~FilesAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  end_lending();
  workers_.join();
  release_threads(threads_reserved_);
}

// The next place in the run's order that nobody has claimed, now this
// thread's; null when every name published so far is claimed. A slot that
// holds no file is done at once.
FilesAhead::Slot* FilesAhead::claim() {
  std::size_t place = next_claim_.load();
  for (;;) {
    if (place >= published_.load()) return nullptr;
    if (!next_claim_.compare_exchange_weak(place, place + 1)) continue;
    Slot& s = slot(place);
    if (s.turn.next == NameSource::Next::file) {
      s.state = State::taken;
      return &s;
    }
    finish(s);
    place = next_claim_.load();
  }
}

// The slot's result is out; the turn may be waiting for it.
void FilesAhead::finish(Slot& s) {
  s.state = State::done;
  if (turn_waits_) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_.notify_one();
  }
}

// The slot of `place`, to be named. A slot told is used again, keeping the
// room its events took: what a worker took from its own heap is not given
// back to it from this thread for every file. What an inspection ahead
// fills in is made new by the thread that claims the slot (inspect), and a
// file's facts by its check: this thread, which every turn waits on, does
// no more here than it must.
FilesAhead::Slot& FilesAhead::renewed(std::size_t place) {
  std::unique_ptr<Slot>& s = ring_[place % depth_];
  if (!s) {
    s = std::make_unique<Slot>(kept_);
    return *s;
  }
  s->turn.next = NameSource::Next::end;
  s->turn.inspected = false;
  s->state = State::waiting;
  return *s;
}

void FilesAhead::name(Slot& s) {
  if (s.named) return;
  names_.name_match(s.turn.r, s.match);
  s.named = true;
}

// The read-ahead's hint and the cut's hooks are the turn's: an inspection
// ahead tells nobody.
void FilesAhead::inspect(Slot& s) {
  CheckHooks none;
  s.short_of_memory = false;
  try {
    name(s);
    if (s.turn.held.room() > kept_room)
      s.turn.held = HeldEvents(kept_);
    else
      s.turn.held.clear();
    s.turn.inspection = inspect_file(s.turn.r, o_, s.turn.held, none);
  } catch (const std::bad_alloc&) {
    s.short_of_memory = true;
  }
}

// One sleeping worker is woken: a wake costs the thread that makes it, and
// a worker woken wakes the next while names wait (a chain), so that the
// program's own thread, which every turn waits on, makes one per refill.
void FilesAhead::wake_one() {
  // Taken and let go: a worker about to sleep has either looked at the
  // names published or is asleep, and is woken.
  { std::lock_guard<std::mutex> lock(mutex_); }
  work_.notify_one();
}

void FilesAhead::work() {
  while (!stop_) {
    if (Slot* s = claim()) {
      if (sleepers_ > 0 && next_claim_.load() < published_.load()) wake_one();
      inspect(*s);
      finish(*s);
      continue;
    }
    // Every name is out and has its thread: this one checks images of the
    // files still being checked, until the batch ends.
    if (names_ended_ && next_claim_.load() >= published_.load()) {
      lend_thread(stop_);
      return;
    }
    // Nothing to claim: sleep until names are published. Counted first
    // and then looked again, so that a publish either is seen here or sees
    // this worker asleep.
    std::unique_lock<std::mutex> lock(mutex_);
    ++sleepers_;
    work_.wait(lock,
               [&] { return stop_ || names_ended_ || next_claim_.load() < published_.load(); });
    --sleepers_;
  }
}

// Names are taken ahead up to the depth, but never by waiting for a list's
// writer while a name is at hand: a list typed or piped slowly is checked
// as it comes.
void FilesAhead::fill() {
  std::size_t published = published_.load();
  // The window is refilled once half of it was told, the turn aside.
  const std::size_t held = published - head_;
  if (held > 1 && held > depth_ / 2) return;
  bool added = false;
  // The names go into their slots first and are published together: a
  // worker woken finds many.
  while (!source_ended_ && published < head_ + depth_) {
    if (published > head_ && !names_.next_ready()) break;
    Slot& s = renewed(published);
    // A pattern's names are made by the thread that claims the match.
    s.named = !names_.names_anywhere();
    s.turn.next = s.named ? names_.next(s.turn.r) : names_.next_place(s.match);
    const NameSource::Next next = s.turn.next;
    // A file's facts are made new by its check; no other slot has any.
    if (next != NameSource::Next::file) reset_facts(s.turn.r);
    if (next == NameSource::Next::end || next == NameSource::Next::unreadable_list)
      source_ended_ = true;
    added = added || next == NameSource::Next::file;
    ++published;
  }
  published_ = published;
  if (source_ended_ && !names_ended_) {
    // Told after the last publish: a worker that sees it sees every name.
    names_ended_ = true;
    if (sleepers_ > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      work_.notify_all();
    }
  } else if (added && sleepers_ > 0) {
    wake_one();
  }
  const std::size_t running = workers_.count();
  if (jobs_ <= 1 || running >= jobs_ - 1 || workers_refused_) return;
  std::size_t files = 0;
  for (std::size_t place = next_claim_.load(); place < published; ++place)
    if (slot(place).turn.next == NameSource::Next::file) ++files;
  // Threads pay only when a second file waits beside the turn's, and one
  // for each file beside it, up to the jobs: this thread inspects too while
  // it waits, it is one of them. The workers count among the run's
  // threads, so that the images of a file are checked side by side only on
  // the jobs the files leave.
  if (files < running + 2) return;
  const std::size_t want = std::min(jobs_ - 1 - running, files - 1 - running);
  const std::size_t reserved = reserve_threads(want, jobs_ - 1);
  if (reserved == 0) return;
  const std::size_t started = workers_.start(reserved, [this] { work(); }) - running;
  release_threads(reserved - started);
  threads_reserved_ += started;
  // A thread the system refused is not asked for again.
  if (started < reserved) workers_refused_ = true;
}

FilesAhead::Turn& FilesAhead::next() {
  if (given_) {
    const FileReport& told = slot(head_).turn.r;
    if (told.trimmed) changed_.push_back(told.found);
    ++head_;
    given_ = false;
  }
  fill();
  Slot& head = slot(head_);
  given_ = true;
  // Nobody claims a place before the turn's: it is this thread's unless a
  // worker has it.
  std::size_t unclaimed = head_;
  if (next_claim_.compare_exchange_strong(unclaimed, head_ + 1)) {
    // No worker has it: checked now, on this thread, as with one job.
    if (head.turn.next == NameSource::Next::file) {
      head.state = State::taken;
      name(head);
    }
    return head.turn;
  }
  if (head.state != State::done) {
    // Waiting for a worker is waiting for a file's read: the results lines
    // gathered for a pipe go out first, and a pending Ctrl-C is asked about
    // as the wait goes on.
    before_wait(Wait::read);
    // Meanwhile this thread inspects the files no worker took yet, rather
    // than sleep.
    while (head.state != State::done) {
      if (Slot* s = claim()) {
        inspect(*s);
        s->state = State::done;
        continue;
      }
      bool done = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        turn_waits_ = true;
        done = done_.wait_for(lock, poll_period, [&] { return head.state == State::done; });
        turn_waits_ = false;
      }
      if (done) break;
      interrupt_poll();
    }
  }
  if (head.turn.next != NameSource::Next::file) return head.turn;
  // A worker short of memory may have given up before the names.
  name(head);
  // A file with more rows than could be held is checked again at its turn,
  // and so is one the run itself changes (its log, a file it cut that a list
  // names twice): a check at the turn sees it as one job would.
  const FileReport& r = head.turn.r;
  head.turn.inspected = !head.short_of_memory && head.turn.held.whole() &&
                        std::none_of(changed_.begin(), changed_.end(), [&](const FileIdentity& id) {
                          return same_file(id, r.found);
                        });
  return head.turn;
}
