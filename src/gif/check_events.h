// What a check finds, told as it is found. The stages call these and know
// nothing of who listens: the console report, the log and the results file
// each turn the same events into their own form (report/check_report.h).
#pragma once

#include "gif/failures.h"
#include "gif/file_report.h"
#include "gif/lzw_check.h"
#include "gif/verdict.h"

class CheckEvents {
 public:
  virtual ~CheckEvents() = default;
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
  // With --decode, an image whose compressed data is not simply complete:
  // its number from 1 and what the check of its codes found, a warning or
  // the damage (or, strict, the warning) that fails the walk.
  virtual void image_data_checked(std::uint64_t image, const LzwResult& result) = 0;
  // The bytes after the last trailer are measured, and cut where asked:
  // r.image_size and r.trimmed.
  virtual void measured(const FileReport& r) = 0;
  // The minimums are compared.
  virtual void judged(const FileReport& r, const Verdict& v) = 0;
  // The check failed. After a refused cut in batch mode, or a cut whose
  // date could not be given back, the file's verdict comes too.
  virtual void failed(const FileReport& r, Failure f) = 0;
};
