// The writers of everything a user or script reads of a check: the console
// report, the log and the results file, each turning the same events into
// its own form, in the order the design shows them.
#pragma once

#include "gif/check_events.h"
#include "gif/check_file.h"
#include "gif/check_options.h"
#include "report/log.h"
#include "report/results.h"

class CheckReport final : public CheckEvents {
 public:
  // The outputs stay the caller's; `log` and `results` may be closed.
  CheckReport(const CheckOptions& o, Log& log, ResultsFile& results)
      : o_(o),
        log_(log),
        results_(results) {}

  // Before each file.
  void begin_file();
  // After it: the file's results line. False when it could not be written.
  // Nothing once the log failed.
  bool end_file(const FileReport& r, const CheckEnd& end);
  // A log line could not be written: from then on nothing more is shown or
  // written, and the run must end for it.
  bool log_failed() const { return log_failed_; }

  EventsKept kept() const override;
  void screen_read(const FileReport& r) override;
  void colors_read(const FileReport& r) override;
  void giflite_probed(const FileReport& r) override;
  void walk_begun() override;
  void image_seen(bool interlaced) override;
  void images_counted(std::uint64_t count) override;
  void image_data_checked(const ImageData& d) override;
  void measured(const FileReport& r) override;
  void judged(const FileReport& r, const Verdict& v) override;
  void failed(const FileReport& r, Failure f) override;

 private:
  bool showing() const { return !o_.quiet && !log_failed_; }

  const CheckOptions& o_;
  Log& log_;
  ResultsFile& results_;
  ResultsFacts facts_;
  bool log_failed_ = false;
};
