// What a check finds, told as it is found. The stages call these and know
// nothing of who listens: the console report, the log and the results file
// each turn the same events into their own form (report/check_report.h).
#pragma once

#include <cstdint>

#include "gif/failures.h"
#include "gif/file_report.h"
#include "gif/lzw_check.h"
#include "gif/verdict.h"

// With --decode, an image whose compressed data is not simply complete: its
// number from 1, what the check of its codes found, and whether that fails
// the walk (the damage always; a warning only with --decode=strict).
struct ImageData {
  std::uint64_t image = 0;
  LzwResult result;
  bool failed = false;
};

// How much of a file's images a listener keeps. A live walk tells it every
// image; events held for it (gif/held_events.h) keep only the interlaced
// flags of the first `rows` images and give the others by their number
// (images_counted), and of the images whose data did not fail only the
// first `warnings`. So a file of a million images is held in little room.
struct EventsKept {
  static constexpr std::uint64_t all = ~std::uint64_t{0};
  std::uint64_t rows = all;
  std::uint64_t warnings = all;
};

class CheckEvents {
 public:
  virtual ~CheckEvents() = default;
  // What this listener keeps; everything unless it says less.
  virtual EventsKept kept() const { return {}; }

  // The signature is one, and the logical screen is read: its size, date,
  // width, height and whether a global colour table follows.
  virtual void screen_read(const FileReport& r) = 0;
  // Its reserved bit is clear: the global colour count.
  virtual void colors_read(const FileReport& r) = 0;
  // The GifLite probe's answer, r.giflite.
  virtual void giflite_probed(const FileReport& r) = 0;
  // The block walk's turn has come.
  virtual void walk_begun() = 0;
  // An image descriptor, in file order.
  virtual void image_seen(bool interlaced) = 0;
  // `count` images after those whose rows the listener keeps, from events
  // held for it: they stand for as many image_seen.
  virtual void images_counted(std::uint64_t count) = 0;
  // With --decode, right after its image_seen: an image whose data is not
  // simply complete. One that failed ends the walk.
  virtual void image_data_checked(const ImageData& d) = 0;
  // The bytes after the last trailer are measured, and cut where asked:
  // r.image_size and r.trimmed.
  virtual void measured(const FileReport& r) = 0;
  // The minimums are compared.
  virtual void judged(const FileReport& r, const Verdict& v) = 0;
  // The check failed. After a refused cut in batch mode, or a cut whose
  // date could not be given back, the file's verdict comes too.
  virtual void failed(const FileReport& r, Failure f) = 0;
};
