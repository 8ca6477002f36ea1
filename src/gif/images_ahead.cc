#include "gif/images_ahead.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <vector>

#include "platform/interrupt.h"
#include "platform/wait.h"

namespace {

// An image whose data is shorter is checked by the walk: handing it over
// would cost about what its check does.
constexpr std::uint64_t much_data = images_ahead_least / 2;
// The scan's buffer: it only passes over sub-blocks.
constexpr std::size_t scan_buffer_size = 64 * 1024;
// How often a wait for a worker looks at the interrupt key.
constexpr std::chrono::milliseconds poll_period{20};

// The run's threads beside its own: a batch's workers and every file's
// image workers together.
std::atomic<std::size_t> threads_in_use{0};

// The threads a batch lends, and the files whose images asked for them:
// one entry for each thread asked. Its lock is taken after a file's, never
// before.
struct Lending {
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<std::size_t> idle{0};  // lent and asked by no file
  std::vector<ImagesAhead*> asking;  // a few: at most one for each job
};
Lending lending;

// Passes over a run of sub-blocks up to its zero length byte; false where
// the file ends first.
bool pass_sub_blocks(GifStream& s) {
  for (;;) {
    const int length = read_byte(s);
    if (length <= 0) return length == 0;
    if (skip_bytes(s, unsigned(length)) != unsigned(length)) return false;
  }
}

// The byte at `at`, -1 past the end: from the buffer where it holds it,
// else with one read of a few bytes there.
constexpr std::size_t probe_read = 4096;

int byte_at(GifStream& s, std::uint64_t at) {
  if (at < s.buf_offset || at >= s.buf_offset + s.len) {
    if (stream_fill_at(s, at, probe_read) <= 0) return -1;
  }
  return s.buf[at - s.buf_offset];
}

// Where the sub-blocks from `data` end, guessed from a few reads instead of
// a pass over them all: an encoder writes every sub-block but the last at
// one length, so their length bytes stand at one stride from each other.
// The first place at that stride without that length is looked for from
// `count`, the number of such sub-blocks the image before had (images of
// one animation are alike), step by step, then widening, then halving;
// what stands there must
// be a last sub-block and the zero after it, or a zero. 0 when there is no
// such place. A guess may be wrong: the worker that checks the image finds
// where its sub-blocks really end.
std::uint64_t guess_sub_blocks_end(GifStream& s, std::uint64_t data, std::uint64_t& count) {
  const int length = byte_at(s, data);
  if (length <= 0) return 0;
  const std::uint64_t stride = unsigned(length) + 1;
  const auto at_stride = [&](std::uint64_t i) { return byte_at(s, data + i * stride) == length; };
  // Known: place `good` has the length, place `bad` has not. Past the last
  // sub-block a place can hold the length by chance (another image's
  // sub-blocks at the same stride), so the places near the first guess are
  // looked at one by one (most are in the bytes one read brought), and only
  // then ever further apart.
  std::uint64_t good = 0, bad = 0;
  if (count > 1 && !at_stride(count - 1)) {
    bad = count - 1;
  } else {
    good = count > 1 ? count - 1 : 0;
    std::uint64_t step = 1;
    for (int near = 0;; ++near) {
      bad = good + step;
      if (!at_stride(bad)) break;
      good = bad;
      if (near >= 16) step *= 2;
    }
  }
  while (bad - good > 1) {
    const std::uint64_t mid = good + (bad - good) / 2;
    (at_stride(mid) ? good : bad) = mid;
  }
  count = bad;
  const std::uint64_t last = data + bad * stride;
  const int last_length = byte_at(s, last);
  if (last_length == 0) return last + 1;
  if (last_length < 0 || byte_at(s, last + 1 + unsigned(last_length)) != 0) return 0;
  return last + 2 + unsigned(last_length);
}

}  // namespace

std::size_t reserve_threads(std::size_t want, std::size_t most) {
  std::size_t have = threads_in_use.load();
  std::size_t n = 0;
  do {
    n = have < most ? std::min(want, most - have) : 0;
  } while (n > 0 && !threads_in_use.compare_exchange_weak(have, have + n));
  return n;
}

void release_threads(std::size_t n) { threads_in_use -= n; }

std::optional<LzwResult> check_image_codes(GifStream& s, LzwCheck& lzw, const ImageCodes& codes,
                                           const std::atomic<bool>* stop, std::uint64_t* end) {
  stream_seek(s, codes.data);
  lzw.start(codes.code_size, codes.pixels, codes.colors);
  // As the walk reads them: the offset of the last length byte read while
  // the codes were wanted is where finish() is told the data ended.
  std::uint64_t terminator = 0;
  bool ended = false;  // the zero length byte was read
  std::size_t left = 0;
  for (bool wanted = true; wanted;) {
    if (stop && stop->load(std::memory_order_relaxed)) return std::nullopt;
    terminator = stream_tell(s);
    const int length = read_byte(s);
    if (length < 0) return std::nullopt;
    if (length == 0) {
      ended = true;
      break;
    }
    for (left = unsigned(length); left > 0 && wanted;) {
      if (s.pos == s.len && !refill(s)) return std::nullopt;
      const std::size_t n = std::min(left, s.len - s.pos);
      wanted = lzw.feed(s.buf + s.pos, n, s.buf_offset + s.pos);
      s.pos += n;
      left -= n;
    }
  }
  if (s.read_failed) return std::nullopt;
  if (end) {
    // The rest of the sub-blocks, which the codes did not need, to the zero
    // length byte that ends them.
    if (!ended && (skip_bytes(s, left) != left || !pass_sub_blocks(s) || s.read_failed))
      return std::nullopt;
    *end = stream_tell(s);
  }
  return lzw.finish(terminator);
}

ImagesAhead::ImagesAhead(const CheckOptions& o, const std::string& path, const FileIdentity& found,
                         std::uint64_t blocks, unsigned global_colors)
    : o_(o),
      path_(path),
      found_(found),
      blocks_(blocks),
      global_colors_(global_colors),
      jobs_(o.jobs != 0 ? o.jobs : processors_available()) {}

void lend_thread(const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(lending.mutex);
  ++lending.idle;
  for (;;) {
    lending.wake.wait(lock, [&] { return stop || !lending.asking.empty(); });
    if (stop) break;
    ImagesAhead* images = lending.asking.front();
    lending.asking.erase(lending.asking.begin());
    // Counted before the lock goes: the file's end waits for this thread.
    ++images->lent_working_;
    lock.unlock();
    images->work();
    {
      std::lock_guard<std::mutex> held(images->mutex_);
      --images->lent_working_;
      images->done_.notify_all();
    }
    lock.lock();
    ++lending.idle;
  }
  --lending.idle;
}

void end_lending() {
  std::lock_guard<std::mutex> lock(lending.mutex);
  lending.wake.notify_all();
}

ImagesAhead::~ImagesAhead() {
  if (lent_ > 0) {
    // Threads asked for and not yet come stay lent.
    std::lock_guard<std::mutex> lock(lending.mutex);
    const std::size_t asked = lending.asking.size();
    lending.asking.erase(std::remove(lending.asking.begin(), lending.asking.end(), this),
                         lending.asking.end());
    lending.idle += asked - lending.asking.size();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  workers_.join();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return lent_working_ == 0; });
  }
  release_threads(threads_taken_);
  if (scan_.file != no_file) close_stream(scan_);
  if (help_.file != no_file) close_stream(help_);
}

// The scan opens the file for itself: the same file as the walk's, or none.
// While every job has a thread (a batch's workers) and none is lent, the
// walk checks its images alone and asks again at the next: once every file
// of the batch has a thread, the workers left without one lend theirs.
ImagesAhead::Begin ImagesAhead::begin(const ImageCodes& image) {
  const std::uint64_t from = first_take_ ? blocks_ : image.data;
  first_take_ = false;
  if (jobs_ <= 1 || found_.size < from + 2 * much_data) return Begin::never;
  if (threads_in_use.load() >= jobs_ - 1 && lending.idle == 0) return Begin::later;
  scan_store_.reset(new std::uint8_t[scan_buffer_size]);
  scan_.buf = scan_.store = scan_store_.get();
  scan_.buffer_size = scan_buffer_size;
  scan_.file = file_open_read(path_.c_str());
  FileIdentity now;
  if (scan_.file == no_file || !file_identity(scan_.file, now) || !file_unchanged(found_, now))
    return Begin::never;
  stream_seek(scan_, from);
  // Begun at a later image, whose sub-blocks the walk is about to read:
  // the scan goes on after them.
  if (from != blocks_ && !pass_sub_blocks(scan_)) scan_ended_ = true;
  return Begin::now;
}

// The blocks as the walk meets them, until a window of images with much
// data lies ahead; it ends where the walk would end or fail.
void ImagesAhead::scan(std::size_t window) {
  GifStream& s = scan_;
  bool stray = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (rescan_) {
        // A guess was wrong: on from where that image's sub-blocks end.
        rescan_ = false;
        scan_ended_ = false;
        stray = false;
        stream_seek(s, rescan_from_);
      }
      if (scan_ended_ || jobs_ahead_.size() >= window) return;
    }
    const int b = read_byte(s);
    if (b == 0x2C && !stray) {
      std::uint16_t sizes[4];
      for (std::uint16_t& v : sizes) v = read_word_le(s);
      const int packed = read_byte(s);
      if (packed < 0 || (packed & 0x38)) break;
      const unsigned count = 1u << ((packed & 7) + 1);
      if (packed & 0x80) skip_bytes(s, 3ull * count);
      unsigned colors = (packed & 0x80) ? count : global_colors_;
      if (colors == 0) colors = 256;
      const int code_size = read_byte(s);
      if (code_size < 2 || code_size > 8) break;
      const ImageCodes codes{stream_tell(s), code_size, std::uint64_t{sizes[2]} * sizes[3], colors};
      // The sub-blocks' end guessed, or found by passing over them all.
      std::uint64_t end = guesses_left_ > 0 ? guess_sub_blocks_end(s, codes.data, sub_blocks_) : 0;
      const bool guessed = end != 0;
      stream_seek(s, guessed ? end : codes.data);
      if (!guessed) {
        if (!pass_sub_blocks(s)) break;
        end = stream_tell(s);
      }
      if (end - codes.data >= much_data) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          jobs_ahead_.push_back(Job{codes, end, guessed, false, State::waiting, std::nullopt});
        }
        work_.notify_one();
      }
    } else if (b == 0x21) {
      if (read_byte(s) < 0 || !pass_sub_blocks(s)) break;
    } else if (b == 0x3B && !stray) {
      if (o_.after_trailer != CheckOptions::AfterTrailer::walk) break;
    } else if (b < 0 || b == 0x2C || b == 0x3B) {
      break;
    } else {
      stray = true;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  scan_ended_ = true;
}

ImagesAhead::Jobs::iterator ImagesAhead::waiting_job() {
  return std::find_if(jobs_ahead_.begin(), jobs_ahead_.end(),
                      [](const Job& j) { return j.state == State::waiting; });
}

// One image no worker has, checked on the walk's thread; false when there
// is none. Called and returning with the lock held.
bool ImagesAhead::help(std::unique_lock<std::mutex>& lock) {
  Jobs::iterator j = waiting_job();
  if (j == jobs_ahead_.end()) return false;
  if (!help_opened_) {
    help_opened_ = true;
    lock.unlock();
    help_store_.reset(new std::uint8_t[scan_buffer_size]);
    help_lzw_ = std::make_unique<LzwCheck>();
    help_.buf = help_.store = help_store_.get();
    help_.buffer_size = scan_buffer_size;
    help_.file = file_open_read(path_.c_str());
    FileIdentity now;
    if (help_.file != no_file && !(file_identity(help_.file, now) && file_unchanged(found_, now)))
      close_stream(help_);
    lock.lock();
    j = waiting_job();
    if (j == jobs_ahead_.end()) return false;
  }
  if (help_.file == no_file) return false;
  j->state = State::taken;
  lock.unlock();
  std::uint64_t end = 0;
  std::optional<LzwResult> result = check_image_codes(help_, *help_lzw_, j->codes, nullptr, &end);
  lock.lock();
  checked(j, result, end);
  return true;
}

// A job's result is in, with where its sub-blocks really end. Where the
// scan guessed that end wrongly, the images it found after it stand where
// none may be: they go (those a worker has when it is done), and the scan
// starts again from the real end; after a few wrong guesses it guesses no
// more in this file. Called with the lock held.
void ImagesAhead::checked(Jobs::iterator j, const std::optional<LzwResult>& result,
                          std::uint64_t end) {
  if (j->stale) {
    jobs_ahead_.erase(j);
    return;
  }
  j->result = result;
  j->state = State::done;
  if (!result || j->end == end) return;
  const bool guessed = j->guessed;
  j->end = end;
  if (!guessed) return;
  for (Jobs::iterator later = std::next(j); later != jobs_ahead_.end();) {
    if (later->state == State::taken) {
      later->stale = true;
      ++later;
    } else {
      later = jobs_ahead_.erase(later);
    }
  }
  rescan_ = true;
  rescan_from_ = end;
  if (guesses_left_ > 0) --guesses_left_;
}

// Each worker reads through its own open of the file, the same file as the
// walk's, or checks nothing.
void ImagesAhead::work() {
  GifStream s;
  bool opened = false, usable = false;
  LzwCheck lzw;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Jobs::iterator j;
    work_.wait(lock, [&] { return stop_ || (j = waiting_job()) != jobs_ahead_.end(); });
    if (stop_) break;
    j->state = State::taken;
    const ImageCodes codes = j->codes;
    lock.unlock();
    std::optional<LzwResult> result;
    std::uint64_t end = 0;
    // Short of memory, the image is left to the walk.
    try {
      if (!opened) {
        opened = true;
        FileIdentity now;
        usable = open_stream(s, path_.c_str()) && file_identity(s.file, now) &&
                 file_unchanged(found_, now);
      }
      if (usable) result = check_image_codes(s, lzw, codes, &stop_, &end);
    } catch (const std::bad_alloc&) {
      result.reset();
    }
    lock.lock();
    checked(j, result, end);
    if (turn_waits_) done_.notify_one();
  }
  lock.unlock();
  if (opened) close_stream(s);
}

// Threads pay only when a second image waits beside the turn's, which the
// walk checks itself when no worker has it; more come, one for each image
// no worker has, while a batch lends threads or the run has threads to
// spare. Called and returning with the lock held.
void ImagesAhead::add_workers(std::unique_lock<std::mutex>& lock) {
  const std::size_t running = workers_.count() + lent_;
  if (running >= jobs_ - 1) return;
  const bool to_start = !refused_ && threads_in_use.load() < jobs_ - 1;
  if (!to_start && lending.idle == 0) return;
  const std::size_t waiting = static_cast<std::size_t>(
      std::count_if(jobs_ahead_.begin(), jobs_ahead_.end(),
                    [](const Job& j) { return j.state == State::waiting; }));
  std::size_t want = std::min(running > 0    ? waiting
                              : waiting >= 2 ? waiting - 1
                                             : 0,
                              jobs_ - 1 - running);
  if (want == 0) return;
  // Threads a batch lends first: they are there already.
  if (lending.idle > 0) {
    std::size_t asked = 0;
    {
      std::lock_guard<std::mutex> held(lending.mutex);
      asked = std::min<std::size_t>(want, lending.idle);
      lending.asking.insert(lending.asking.end(), asked, this);
      lending.idle -= asked;
    }
    lending.wake.notify_all();
    lent_ += asked;
    want -= asked;
  }
  if (want == 0 || !to_start) return;
  const std::size_t reserved = reserve_threads(want, jobs_ - 1);
  if (reserved == 0) return;
  lock.unlock();
  const std::size_t own = workers_.count();
  const std::size_t started = workers_.start(reserved, [this] { work(); }) - own;
  release_threads(reserved - started);
  threads_taken_ += started;
  // A thread the system refused is not asked for again.
  if (started < reserved) refused_ = true;
  scan(8 * std::size_t{jobs_});
  lock.lock();
}

std::optional<CheckedImage> ImagesAhead::take(const ImageCodes& image) {
  if (off_) return std::nullopt;
  if (!begun_) {
    const Begin begun = begin(image);
    if (begun == Begin::later) return std::nullopt;
    off_ = begun == Begin::never;
    if (off_) return std::nullopt;
    begun_ = true;
  }
  // As far ahead as the workers can take from (a job found ahead costs a
  // few bytes), but before they start only as far as gives each one.
  scan(workers_.count() + lent_ > 0 ? 8 * std::size_t{jobs_} : jobs_);
  std::unique_lock<std::mutex> lock(mutex_);
  add_workers(lock);
  // The images the walk has passed (the scan saw one it did not) go; one a
  // worker still has is waited for. Those left by a wrong guess go when
  // their workers are done.
  for (Jobs::iterator j = jobs_ahead_.begin();
       j != jobs_ahead_.end() && j->codes.data < image.data;) {
    if (j->stale) {
      ++j;
    } else if (j->state == State::taken) {
      turn_waits_ = true;
      done_.wait(lock, [&] { return j->state != State::taken; });
      turn_waits_ = false;
    } else {
      j = jobs_ahead_.erase(j);
    }
  }
  Jobs::iterator j = std::find_if(jobs_ahead_.begin(), jobs_ahead_.end(),
                                  [](const Job& job) { return !job.stale; });
  if (j == jobs_ahead_.end() || !(j->codes == image)) return std::nullopt;
  if (j->state == State::waiting) {
    jobs_ahead_.erase(j);
    return std::nullopt;
  }
  if (j->state == State::taken) {
    // The wait is a file's read: the results lines gathered for a pipe go
    // out first, and a pending Ctrl-C is asked about as it goes on.
    lock.unlock();
    before_wait(Wait::read);
    lock.lock();
    while (j->state != State::done) {
      if (help(lock)) continue;
      turn_waits_ = true;
      const bool done = done_.wait_for(lock, poll_period, [&] { return j->state == State::done; });
      turn_waits_ = false;
      if (done) break;
      lock.unlock();
      interrupt_poll();
      lock.lock();
    }
  }
  std::optional<CheckedImage> checked;
  if (j->result) checked = CheckedImage{*j->result, j->end};
  jobs_ahead_.erase(j);
  return checked;
}
