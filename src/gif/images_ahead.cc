#include "gif/images_ahead.h"

#include <algorithm>
#include <chrono>
#include <new>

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

// The run's threads beside those of its batch: every file's workers
// together are at most `jobs` - 1.
std::atomic<std::size_t> threads_in_use{0};

std::size_t reserve_threads(std::size_t want, std::size_t most) {
  std::size_t have = threads_in_use.load();
  std::size_t n = 0;
  do {
    n = have < most ? std::min(want, most - have) : 0;
  } while (n > 0 && !threads_in_use.compare_exchange_weak(have, have + n));
  return n;
}

// Passes over a run of sub-blocks up to its zero length byte; false where
// the file ends first.
bool pass_sub_blocks(GifStream& s) {
  for (;;) {
    const int length = read_byte(s);
    if (length <= 0) return length == 0;
    if (skip_bytes(s, unsigned(length)) != unsigned(length)) return false;
  }
}

}  // namespace

std::optional<LzwResult> check_image_codes(GifStream& s, LzwCheck& lzw, const ImageCodes& codes,
                                           const std::atomic<bool>* stop) {
  stream_seek(s, codes.data);
  lzw.start(codes.code_size, codes.pixels, codes.colors);
  // As the walk reads them: the offset of the last length byte read while
  // the codes were wanted is where finish() is told the data ended.
  std::uint64_t terminator = 0;
  for (bool wanted = true; wanted;) {
    if (stop && stop->load(std::memory_order_relaxed)) return std::nullopt;
    terminator = stream_tell(s);
    const int length = read_byte(s);
    if (length < 0) return std::nullopt;
    if (length == 0) break;
    for (std::size_t left = unsigned(length); left > 0 && wanted;) {
      if (s.pos == s.len && !refill(s)) return std::nullopt;
      const std::size_t n = std::min(left, s.len - s.pos);
      wanted = lzw.feed(s.buf + s.pos, n, s.buf_offset + s.pos);
      s.pos += n;
      left -= n;
    }
  }
  if (s.read_failed) return std::nullopt;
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

ImagesAhead::~ImagesAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  workers_.join();
  threads_in_use -= threads_taken_;
  if (scan_.file != no_file) close_stream(scan_);
  if (help_.file != no_file) close_stream(help_);
}

// The scan opens the file for itself: the same file as the walk's, or none.
bool ImagesAhead::begin() {
  if (jobs_ <= 1 || found_.size < blocks_ + 2 * much_data) return false;
  scan_store_.reset(new std::uint8_t[scan_buffer_size]);
  scan_.buf = scan_.store = scan_store_.get();
  scan_.buffer_size = scan_buffer_size;
  scan_.file = file_open_read(path_.c_str());
  FileIdentity now;
  if (scan_.file == no_file || !file_identity(scan_.file, now) || !file_unchanged(found_, now))
    return false;
  stream_seek(scan_, blocks_);
  return true;
}

// The blocks as the walk meets them, until a window of images with much
// data lies ahead; it ends where the walk would end or fail.
void ImagesAhead::scan() {
  const std::size_t window = 2 * std::size_t{jobs_};
  GifStream& s = scan_;
  bool stray = false;
  while (!scan_ended_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (jobs_ahead_.size() >= window) return;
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
      if (!pass_sub_blocks(s)) break;
      if (stream_tell(s) - codes.data >= much_data) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          jobs_ahead_.push_back(Job{codes, stream_tell(s), State::waiting, std::nullopt});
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
  scan_ended_ = true;
  close_stream(scan_);
}

ImagesAhead::Job* ImagesAhead::waiting_job() {
  for (Job& j : jobs_ahead_)
    if (j.state == State::waiting) return &j;
  return nullptr;
}

// One image no worker has, checked on the walk's thread; false when there
// is none. Called and returning with the lock held.
bool ImagesAhead::help(std::unique_lock<std::mutex>& lock) {
  Job* j = waiting_job();
  if (j == nullptr) return false;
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
    if (j == nullptr) return false;
  }
  if (help_.file == no_file) return false;
  j->state = State::taken;
  lock.unlock();
  std::optional<LzwResult> result = check_image_codes(help_, *help_lzw_, j->codes);
  lock.lock();
  j->result = result;
  j->state = State::done;
  return true;
}

// Each worker reads through its own open of the file, the same file as the
// walk's, or checks nothing.
void ImagesAhead::work() {
  GifStream s;
  bool opened = false, usable = false;
  LzwCheck lzw;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Job* j = nullptr;
    work_.wait(lock, [&] { return stop_ || (j = waiting_job()) != nullptr; });
    if (stop_) break;
    j->state = State::taken;
    lock.unlock();
    std::optional<LzwResult> result;
    // Short of memory, the image is left to the walk.
    try {
      if (!opened) {
        opened = true;
        FileIdentity now;
        usable = open_stream(s, path_.c_str()) && file_identity(s.file, now) &&
                 file_unchanged(found_, now);
      }
      if (usable) result = check_image_codes(s, lzw, j->codes, &stop_);
    } catch (const std::bad_alloc&) {
      result.reset();
    }
    lock.lock();
    j->result = result;
    j->state = State::done;
    if (turn_waits_) done_.notify_one();
  }
  lock.unlock();
  if (opened) close_stream(s);
}

std::optional<CheckedImage> ImagesAhead::take(const ImageCodes& image) {
  if (off_) return std::nullopt;
  if (!begun_) {
    begun_ = true;
    off_ = !begin();
    if (off_) return std::nullopt;
  }
  scan();
  std::unique_lock<std::mutex> lock(mutex_);
  // Threads pay only when a second image waits beside the turn's, which
  // this thread checks itself when no worker has it.
  if (workers_.count() == 0 && threads_taken_ == 0) {
    const std::size_t waiting = static_cast<std::size_t>(
        std::count_if(jobs_ahead_.begin(), jobs_ahead_.end(),
                      [](const Job& j) { return j.state == State::waiting; }));
    if (waiting >= 2) {
      threads_taken_ = reserve_threads(std::min<std::size_t>(jobs_ - 1, waiting - 1), jobs_ - 1);
      if (threads_taken_ > 0) {
        lock.unlock();
        const std::size_t started = workers_.start(threads_taken_, [this] { work(); });
        threads_in_use -= threads_taken_ - started;
        threads_taken_ = started;
        lock.lock();
      }
    }
  }
  // The images the walk has passed (the scan saw one it did not) go.
  while (!jobs_ahead_.empty() && jobs_ahead_.front().codes.data < image.data) {
    turn_waits_ = true;
    done_.wait(lock, [&] { return jobs_ahead_.front().state != State::taken; });
    turn_waits_ = false;
    jobs_ahead_.pop_front();
  }
  if (jobs_ahead_.empty() || !(jobs_ahead_.front().codes == image)) return std::nullopt;
  Job& j = jobs_ahead_.front();
  if (j.state == State::waiting) {
    jobs_ahead_.pop_front();
    return std::nullopt;
  }
  if (j.state == State::taken) {
    // The wait is a file's read: the results lines gathered for a pipe go
    // out first, and a pending Ctrl-C is asked about as it goes on.
    lock.unlock();
    before_wait(Wait::read);
    lock.lock();
    while (j.state != State::done) {
      if (help(lock)) continue;
      turn_waits_ = true;
      const bool done = done_.wait_for(lock, poll_period, [&] { return j.state == State::done; });
      turn_waits_ = false;
      if (done) break;
      lock.unlock();
      interrupt_poll();
      lock.lock();
    }
  }
  std::optional<CheckedImage> checked;
  if (j.result) checked = CheckedImage{*j.result, j.end};
  jobs_ahead_.pop_front();
  return checked;
}
