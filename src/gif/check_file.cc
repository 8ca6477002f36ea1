#include "gif/check_file.h"

#include <optional>

#include "gif/exit_status.h"
#include "gif/giflite_probe.h"
#include "gif/header.h"
#include "gif/images_ahead.h"
#include "gif/lzw_check.h"
#include "gif/trailing.h"
#include "gif/upload_gate.h"
#include "gif/verdict.h"
#include "gif/walker.h"

namespace {

// Ends the file's check after a failure: the stream is closed and the
// failure told.
CheckEnd end_with(Failure f, GifStream& s, const FileReport& r, CheckEvents& events) {
  close_stream(s);
  events.failed(r, f);
  return {f, is_integrity_failure(f) ? exit_status::invalid_gif : exit_status::cannot_open};
}

}  // namespace

Failure read_stages(GifStream& s, FileReport& r, const CheckOptions& o, CheckEvents& events,
                    ReadMarks* marks) {
  ReadMarks here;
  ReadMarks& m = marks ? *marks : here;
  // A read that failed ends the check as a file that cannot be read, never
  // as the end of the file that the stages took it for.
  Failure f = read_header(s, r, events, m.last_byte);
  if (s.read_failed) return Failure::could_not_open;
  if (f != Failure::none) return f;
  // A screen a decoder could not make ends the check here, before a byte
  // more is read, with the walk skipped too (/i).
  UploadGate gate(o);
  if (std::optional<LimitPassed> passed = gate.size.screen(r.width, r.height, 6)) {
    r.limit = passed;
    return Failure::too_large;
  }
  // With --decode, the one check of image data for every image of the file.
  std::optional<LzwCheck> lzw;
  if (o.decode) lzw.emplace();
  LzwCheck* const decode = lzw ? &*lzw : nullptr;
  // A large file's images are checked side by side, with more than one job.
  std::optional<ImagesAhead> images;
  if (o.decode && o.jobs != 1 && s.file != no_file && r.found.size > images_ahead_least)
    images.emplace(o, r.open_path, r.found, stream_tell(s), r.global_map ? r.colors : 0u);
  ImagesAhead* const side_by_side = images ? &*images : nullptr;
  // The probe may make the block walk on its way; the walk's turn then tells
  // what it found, as a walk made then would.
  WalkAhead ahead(events.kept());
  if (o.giflite_check)
    probe_giflite(s, r, o, decode, &gate, m.last_byte, ahead, events, side_by_side);
  if (s.read_failed) return Failure::could_not_open;
  m.walk_start = stream_tell(s);
  if (o.skip_integrity) return Failure::none;
  if (ahead.made) {
    ahead.events.replay(events);
    f = ahead.failure;
  } else {
    f = walk_blocks(s, r, o, decode, events, &gate, side_by_side);
    if (s.read_failed) return Failure::could_not_open;
  }
  if (f != Failure::none) return f;
  f = gate_after_trailer(s, r, o, gate);
  return s.read_failed ? Failure::could_not_open : f;
}

namespace {

// A failure told without a stream: the cut's, at the file's turn.
CheckEnd ended(Failure f, const FileReport& r, CheckEvents& events) {
  events.failed(r, f);
  return {f, is_integrity_failure(f) ? exit_status::invalid_gif : exit_status::cannot_open};
}

// The stages that only read, over the open stream, which they leave closed.
Inspection read_and_measure(GifStream& s, FileReport& r, const CheckOptions& o,
                            CheckEvents& events) {
  r.file_date = r.stamp.dos_date;
  r.file_time = r.stamp.dos_time;
  Failure f = read_stages(s, r, o, events);
  if (f == Failure::none) f = measure_excess(s, r, o);
  if (f != Failure::none) return {true, end_with(f, s, r, events)};
  return {};
}

}  // namespace

Inspection inspect_file(FileReport& r, const CheckOptions& o, CheckEvents& events,
                        CheckHooks& hooks) {
  reset_facts(r);
  GifStream s;
  if (!r.regular_file || r.path.size() > max_path_length || !open_stream(s, r.open_path.c_str()))
    return {true, end_with(Failure::could_not_open, s, r, events)};
  // The times are taken before any byte is read, so a cut can give back
  // exactly what the file had.
  file_stamp(s.file, r.stamp);
  // What tells this file from every other is asked only where a cut, or
  // the comparison of a batch's jobs with the log and results file the run
  // writes, needs it: on some systems it costs a query of its own.
  const bool told_apart =
      o.trim || (o.batch && o.jobs != 1 && (o.log_enabled || o.results_enabled));
  if (!(told_apart ? file_identity(s.file, r.found) : file_status(s.file, r.found)))
    return {true, end_with(Failure::could_not_open, s, r, events)};
  // The file as it is now, not as the search listed it before the run
  // began: a batch checks it as a single-file run of it would.
  r.file_size = r.found.size;
  hooks.opened(s.file, r.found.size);
  return read_and_measure(s, r, o, events);
}

CheckEnd finish_check(FileReport& r, const CheckOptions& o, CheckEvents& events, CheckHooks& hooks,
                      const Inspection& inspected) {
  if (inspected.ended) return inspected.end;
  const Failure f = trim_excess(r, o, hooks);
  events.measured(r);
  // A refused cut is told as a file that cannot be opened for update; a
  // batch run goes on to the file's verdict, without the cut.
  CheckEnd end;
  if (f == Failure::could_not_open_update) {
    end = ended(f, r, events);
    if (!o.batch) return end;
  }
  const Verdict v = judge(r, o);
  events.judged(r, v);
  // A cut whose times could not be given back is told after its verdict.
  if (f == Failure::date_not_restored) return ended(f, r, events);
  if (end.failure == Failure::none) end.status = v.status;
  return end;
}

CheckEnd check_file(FileReport& r, const CheckOptions& o, CheckEvents& events, CheckHooks& hooks) {
  const Inspection inspected = inspect_file(r, o, events, hooks);
  return finish_check(r, o, events, hooks, inspected);
}

CheckEnd check_file(FileReport& r, const CheckOptions& o, CheckEvents& events) {
  CheckHooks none;
  return check_file(r, o, events, none);
}

CheckEnd check_bytes(FileReport& r, const std::uint8_t* bytes, std::size_t size,
                     const CheckOptions& o, CheckEvents& events, std::size_t buffer_size) {
  reset_facts(r);
  GifStream s;
  open_memory(s, bytes, size, buffer_size);
  r.file_size = size;
  CheckHooks none;
  return finish_check(r, o, events, none, read_and_measure(s, r, o, events));
}
