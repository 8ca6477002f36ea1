// With --decode, the images of one large file checked side by side: a scan
// of the file's blocks, made on the walk's thread through a reader of its
// own, finds the images with much data ahead of the walk, and up to
// `jobs` - 1 workers check their codes, each reading them through its own
// open of the file. The walk asks for each image's result at its turn and
// tells it as its own: what it tells, and where it stops, is what a walk
// that checks every image itself tells. An image no worker has taken yet is
// checked by the walk, as with one job, and so is one the scan did not see
// as the walk does (the scan only reads, and its mistakes cost time, never
// a result). Threads start only once two such images wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gif/check_options.h"
#include "gif/gif_stream.h"
#include "gif/lzw_check.h"
#include "platform/file.h"
#include "platform/workers.h"

// The threads a run starts beside its own, a batch's workers and each
// file's image workers together, are at most jobs - 1: reserve_threads
// gives how many of `want` may start while at most `most` are in use,
// counted as in use until release_threads.
std::size_t reserve_threads(std::size_t want, std::size_t most);
void release_threads(std::size_t n);

// A batch's worker that has no file left to take (every name has its
// thread) lends itself: it checks images of the files still being checked
// until `stop` is set and end_lending() is called, then returns. So a large
// file at a batch's end has the threads the other files leave, and the
// run's threads stay at most jobs - 1.
void lend_thread(const std::atomic<bool>& stop);
void end_lending();

// Below this size a file's images are checked by the walk alone.
constexpr std::uint64_t images_ahead_least = 128 * 1024;

// What the check of an image's codes starts from: the offset of its first
// sub-block's length byte and LzwCheck::start's values.
struct ImageCodes {
  std::uint64_t data = 0;
  int code_size = 0;
  std::uint64_t pixels = 0;
  unsigned colors = 0;
  bool operator==(const ImageCodes&) const = default;
};

// The result of an image's codes checked over the sub-blocks from
// codes.data, as the walk checks them (a stop asked for, a read that
// failed or sub-blocks that end with the file give none: the walk then
// reads them itself). With `end`, the sub-blocks are passed over to their
// zero length byte, and `end` is the offset after it.
std::optional<LzwResult> check_image_codes(GifStream& s, LzwCheck& lzw, const ImageCodes& codes,
                                           const std::atomic<bool>* stop = nullptr,
                                           std::uint64_t* end = nullptr);

// An image's codes checked by a worker: their result, and the offset just
// after the zero length byte that ends its sub-blocks, as the check found it.
struct CheckedImage {
  LzwResult result;
  std::uint64_t end = 0;
};

class ImagesAhead {
 public:
  // The file at `path`, opened by the walk as `found`, whose blocks begin at
  // `blocks`; `global_colors` the entries of its global table (0: none).
  ImagesAhead(const CheckOptions& o, const std::string& path, const FileIdentity& found,
              std::uint64_t blocks, unsigned global_colors);
  ImagesAhead(const ImagesAhead&) = delete;
  ImagesAhead& operator=(const ImagesAhead&) = delete;
  // The workers stop; what they checked ahead is dropped.
  ~ImagesAhead();

  // The walk's turn at an image: its result when a worker checked it, to be
  // told as the walk's own once the walk has passed over its sub-blocks
  // (which the check found whole, up to `end`); nothing when the walk checks
  // it itself. A wait for a worker is a safe point of the interrupt key.
  std::optional<CheckedImage> take(const ImageCodes& image);

 private:
  friend void lend_thread(const std::atomic<bool>& stop);
  enum class State { waiting, taken, done };
  struct Job {
    ImageCodes codes;
    // Where its sub-blocks end: the scan's guess (`guessed`) or what it
    // passed over, and once checked, where the check found it.
    std::uint64_t end = 0;
    bool guessed = false;
    // Found after a wrong guess: dropped once the worker that has it is
    // done.
    bool stale = false;
    State state = State::waiting;
    std::optional<LzwResult> result;
  };
  // In the scan's order; a worker keeps its job's place while it works.
  using Jobs = std::list<Job>;
  enum class Begin { now, later, never };
  Begin begin(const ImageCodes& image);
  void add_workers(std::unique_lock<std::mutex>& lock);
  void scan(std::size_t window);
  bool help(std::unique_lock<std::mutex>& lock);
  void work();
  Jobs::iterator waiting_job();
  void checked(Jobs::iterator j, const std::optional<LzwResult>& result, std::uint64_t end);

  const CheckOptions& o_;
  const std::string path_;
  const FileIdentity found_;
  const std::uint64_t blocks_;
  const unsigned global_colors_;
  const unsigned jobs_;
  bool begun_ = false, off_ = false;
  bool first_take_ = true;
  // The scan's reader, with a buffer of its own: the walk's thread has one.
  GifStream scan_;
  std::unique_ptr<std::uint8_t[]> scan_store_;
  bool scan_ended_ = false;
  // While the walk waits for a worker, its thread checks an image the
  // workers have not taken, through a reader of its own too.
  GifStream help_;
  std::unique_ptr<std::uint8_t[]> help_store_;
  std::unique_ptr<LzwCheck> help_lzw_;
  bool help_opened_ = false;
  std::size_t threads_taken_ = 0;             // of the run's spare threads
  bool refused_ = false;                      // the system would start no more
  std::size_t lent_ = 0;                      // threads asked of those a batch lends
  std::atomic<std::size_t> lent_working_{0};  // lent threads in work()

  std::mutex mutex_;
  std::condition_variable work_, done_;
  Jobs jobs_ahead_;
  bool turn_waits_ = false;
  // A guessed end was wrong: the scan starts again from the real one.
  bool rescan_ = false;
  std::uint64_t rescan_from_ = 0;
  std::uint64_t sub_blocks_ = 0;  // of one length, in the image before
  int guesses_left_ = 4;          // wrong guesses a file may have before the scan stops guessing
  std::atomic<bool> stop_{false};
  Workers workers_;  // last: they stop before what they work on goes
};
