#pragma once

#include <cstdint>

#include "platform/file.h"

// What the one who runs a check does around it, beside hearing its facts:
// the run hints the read-ahead once the file is open, and holds the signals
// while a cut is made, so that none is left half made. gif/ only says when.
// Each does nothing unless overridden.
class CheckHooks {
 public:
  virtual ~CheckHooks() = default;
  // The file is open: `f`, of `size` bytes, is about to be read from its
  // start to its end.
  virtual void opened(FileHandle, std::uint64_t) {}
  // The file is about to be cut.
  virtual void cut_begins() {}
  // The cut is over, made or not; `times_lost` when the file was cut but its
  // times could not be given back, which the check tells before it ends.
  virtual void cut_ended(bool /*times_lost*/) {}
};
