// The names of a run at their turns, with the files of a batch inspected
// ahead of their turn by `jobs` - 1 workers and, while it waits for one,
// the program's own thread (--jobs). A worker only reads:
// it runs a file's reading stages and measure into a HeldEvents, and the
// program's own thread tells those events at the file's turn and makes the
// rest of its check (the cut, the verdict), so that nothing shown, written
// or cut depends on the number of workers. Threads start only once two
// files are waiting; a file no worker took yet is checked at its turn on the
// program's thread, as with one job. Once every name has a thread, a worker
// left without one checks images of the files still being checked
// (lend_thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "gif/check_file.h"
#include "gif/check_options.h"
#include "gif/file_report.h"
#include "gif/held_events.h"
#include "platform/file.h"
#include "platform/workers.h"
#include "run/name_source.h"

class FilesAhead {
 public:
  // `names` opened; `kept` what the report keeps of a file's events;
  // `written` the files the run writes as it goes.
  FilesAhead(NameSource& names, const CheckOptions& o, EventsKept kept,
             std::vector<FileIdentity> written, unsigned jobs);
  FilesAhead(const FilesAhead&) = delete;
  FilesAhead& operator=(const FilesAhead&) = delete;
  // The workers stop; what they inspected ahead is dropped.
  ~FilesAhead();

  struct Turn {
    explicit Turn(EventsKept kept) : held(kept) {}
    NameSource::Next next = NameSource::Next::end;
    FileReport r;
    // For a file inspected ahead: its events so far and how its reading
    // stages ended.
    bool inspected = false;
    HeldEvents held;
    Inspection inspection;
  };
  // The next name at its turn, valid until the next call. A file a worker
  // has is waited for: the wait is a safe point for the interrupt key.
  Turn& next();

 private:
  enum class State : unsigned char { waiting, taken, done };
  struct Slot {
    explicit Slot(EventsKept kept) : turn(kept) {}
    Turn turn;
    // Written by the thread that claimed the slot, read by this one once
    // it is done.
    std::atomic<State> state{State::waiting};
    bool short_of_memory = false;  // the worker gave up: checked at the turn
    // A pattern's match whose names the thread that claims it makes.
    bool named = true;
    std::size_t match = 0;
  };
  Slot& slot(std::size_t place) { return *ring_[place % depth_]; }
  Slot& renewed(std::size_t place);
  void name(Slot& s);
  void fill();
  void work();
  void inspect(Slot& s);
  Slot* claim();
  void finish(Slot& s);
  void wake_one();

  NameSource& names_;
  const CheckOptions& o_;
  const EventsKept kept_;
  const std::size_t jobs_;
  const std::size_t depth_;  // names held ahead of the turn, the turn's with them
  bool source_ended_ = false;
  bool given_ = false;  // the turn's slot was given and not yet told
  // The files the run changes: those it writes and those it cut. A file
  // inspected ahead that is one of them is checked again at its turn.
  std::vector<FileIdentity> changed_;

  // The names taken so far, each in the ring at its place in the run
  // modulo the depth. Only this thread writes a slot's names, before it
  // publishes them; a place is claimed once, by a worker or by this thread,
  // in the run's order, and a slot is reused only after its turn was told.
  std::vector<std::unique_ptr<Slot>> ring_;
  std::size_t head_ = 0;                    // the turn's place
  std::atomic<std::size_t> published_{0};   // places whose names may be read
  std::atomic<std::size_t> next_claim_{0};  // never below the turn's place

  // Only to sleep and wake by: a claim takes no lock.
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> names_ended_{false};  // every name is published
  std::atomic<std::size_t> sleepers_{0};  // workers waiting for names
  std::atomic<bool> turn_waits_{false};   // this thread waits for the turn's slot
  std::size_t threads_reserved_ = 0;      // of the run's threads, by the workers
  bool workers_refused_ = false;          // the system would start no more
  Workers workers_;                       // last: they stop before what they work on goes
};
