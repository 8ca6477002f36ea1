#include "run/files_ahead.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "platform/interrupt.h"
#include "platform/wait.h"

namespace {

// How often a wait for a worker looks at the interrupt key.
constexpr std::chrono::milliseconds poll_period{20};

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
      changed_(std::move(written)) {}

FilesAhead::~FilesAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  workers_.join();
}

FilesAhead::Slot* FilesAhead::waiting_file() {
  for (; first_waiting_ < window_.size(); ++first_waiting_) {
    Slot& s = *window_[first_waiting_];
    if (s.state == State::waiting && s.turn.next == NameSource::Next::file) return &s;
  }
  return nullptr;
}

// The read-ahead's hint and the cut's hooks are the turn's: an inspection
// ahead tells nobody.
void FilesAhead::inspect(Slot& s) {
  CheckHooks none;
  try {
    s.turn.inspection = inspect_file(s.turn.r, o_, s.turn.held, none);
  } catch (const std::bad_alloc&) {
    s.short_of_memory = true;
  }
}

void FilesAhead::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Slot* s = nullptr;
    ++idle_;
    work_.wait(lock, [&] { return stop_ || (s = waiting_file()) != nullptr; });
    --idle_;
    if (stop_) return;
    s->state = State::taken;
    lock.unlock();
    inspect(*s);
    lock.lock();
    s->state = State::done;
    if (turn_waits_) done_.notify_one();
  }
}

// Names are taken ahead up to the depth, but never by waiting for a list's
// writer while a name is at hand: a list typed or piped slowly is checked
// as it comes.
void FilesAhead::fill() {
  // The window is refilled once half of it was told, the turn aside.
  if (window_.size() > 1 && window_.size() > depth_ / 2) return;
  bool added = false;
  // The names are taken first and put in the window together, under the
  // lock once, which the workers take for every file too.
  std::vector<std::unique_ptr<Slot>> taken;
  // Only this thread changes the window: it reads it without the lock.
  while (!source_ended_ && window_.size() + taken.size() < depth_) {
    if ((!window_.empty() || !taken.empty()) && !names_.next_ready()) break;
    auto slot = std::make_unique<Slot>(kept_);
    slot->turn.next = names_.next(slot->turn.r);
    const NameSource::Next next = slot->turn.next;
    if (next == NameSource::Next::end || next == NameSource::Next::unreadable_list)
      source_ended_ = true;
    added = added || next == NameSource::Next::file;
    taken.push_back(std::move(slot));
  }
  if (!taken.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::unique_ptr<Slot>& slot : taken) window_.push_back(std::move(slot));
  }
  if (added && workers_.count() > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_ > 0) work_.notify_all();
  }
  if (workers_.count() > 0 || jobs_ <= 1) return;
  std::size_t files = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::unique_ptr<Slot>& s : window_)
      if (s->state == State::waiting && s->turn.next == NameSource::Next::file) ++files;
  }
  // Threads pay only when a second file waits beside the turn's. This
  // thread inspects too while it waits: it is one of the jobs.
  if (files >= 2) workers_.start(jobs_ - 1, [this] { work(); });
}

FilesAhead::Turn& FilesAhead::next() {
  if (given_) {
    const FileReport& told = window_.front()->turn.r;
    if (told.trimmed) changed_.push_back(told.found);
    std::lock_guard<std::mutex> lock(mutex_);
    window_.pop_front();
    if (first_waiting_ > 0) --first_waiting_;
    given_ = false;
  }
  fill();
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& head = *window_.front();
  given_ = true;
  if (head.turn.next != NameSource::Next::file) return head.turn;
  if (head.state == State::waiting) {
    // No worker has it: checked now, on this thread, as with one job.
    head.state = State::taken;
    return head.turn;
  }
  if (head.state != State::done) {
    // Waiting for a worker is waiting for a file's read: the results lines
    // gathered for a pipe go out first, and a pending Ctrl-C is asked about
    // as the wait goes on.
    lock.unlock();
    before_wait(Wait::read);
    lock.lock();
    // Meanwhile this thread inspects the files no worker took yet, rather
    // than sleep.
    while (head.state != State::done) {
      if (Slot* s = waiting_file()) {
        s->state = State::taken;
        lock.unlock();
        inspect(*s);
        lock.lock();
        s->state = State::done;
        continue;
      }
      turn_waits_ = true;
      const bool done =
          done_.wait_for(lock, poll_period, [&] { return head.state == State::done; });
      turn_waits_ = false;
      if (done) break;
      lock.unlock();
      interrupt_poll();
      lock.lock();
    }
  }
  lock.unlock();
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
