#include "gif/upload_gate.h"

#include <algorithm>

#include "gif/payload_scan_parallel.h"
#include "platform/workers.h"

void gate_walk_begins(UploadGate& gate, const FileReport& r) {
  gate.size.screen(r.width, r.height, 6);
  gate.scan.clear();
  gate.scanned_to = 0;
  gate.global_colors = r.global_map ? r.colors : 0;
  // The signature and the screen's first bytes, as the file holds them.
  std::uint8_t head[9] = {};
  for (int i = 0; i < 6; ++i) head[i] = static_cast<std::uint8_t>(r.signature[i]);
  head[6] = static_cast<std::uint8_t>(r.width);
  head[7] = static_cast<std::uint8_t>(r.width >> 8);
  head[8] = static_cast<std::uint8_t>(r.height);
  gate.scan.screen(head, sizeof head);
}

void gate_facts(const UploadGate& gate, FileReport& r) {
  r.canvas_width = gate.size.canvas_width();
  r.canvas_height = gate.size.canvas_height();
  r.total_pixels = gate.size.total_pixels();
  r.payload_count = static_cast<std::uint8_t>(gate.scan.count());
  for (std::size_t i = 0; i < gate.scan.count(); ++i) r.payloads[i] = gate.scan.place(i);
}

namespace {

// Raw bytes from the stream, each given to the scan once, in order.
void scan_tap(void* context, const std::uint8_t* bytes, std::size_t size, std::uint64_t offset) {
  UploadGate& gate = *static_cast<UploadGate*>(context);
  const std::uint64_t end = offset + size;
  if (end <= gate.scanned_to) return;
  const std::uint64_t from = std::max(offset, gate.scanned_to);
  gate.scan.feed(bytes + (from - offset), static_cast<std::size_t>(end - from), from);
  gate.scanned_to = end;
}

// Threads for the scan of a long rest, as many as --jobs allows. A worker
// checking a file of a batch scans alone: the batch's files already keep
// every job busy.
unsigned scan_threads(const CheckOptions& o) {
  return o.jobs != 0 ? o.jobs : processors_available();
}

bool side_by_side(const GifStream& s, const FileReport& r, const CheckOptions& o,
                  const UploadGate& gate) {
  return s.file != no_file && !on_worker_thread() && scan_threads(o) > 1 &&
         r.file_size - gate.scanned_to >= side_by_side_scan_from;
}

}  // namespace

void gate_trailer_seen(UploadGate& gate, GifStream& s) {
  gate.scan.begin(true);
  gate.found_before_trailer = gate.scan.count();
  gate.scanned_to = stream_tell(s);
  s.tap = scan_tap;
  s.tap_context = &gate;
  scan_tap(&gate, s.buf + s.pos, s.len - s.pos, s.buf_offset + s.pos);
}

void gate_walk_ends(UploadGate& gate, GifStream& s, FileReport& r) {
  s.tap = nullptr;
  s.tap_context = nullptr;
  gate_facts(gate, r);
}

Failure gate_after_trailer(GifStream& s, FileReport& r, const CheckOptions& o, UploadGate& gate) {
  if (r.gif_end == 0 || r.gif_end >= r.file_size) return Failure::none;
  if (gate.scanned_to < r.file_size && side_by_side(s, r, o, gate)) {
    // The rest, read and scanned on several threads: the stream is left at
    // the end, as the read below leaves it.
    if (!scan_side_by_side(s.file, gate.scanned_to, r.file_size, scan_threads(o), gate.scan,
                           s.bytes_read)) {
      s.read_failed = true;
      return Failure::could_not_open;
    }
    gate.scanned_to = r.file_size;
    stream_seek(s, r.file_size);
  } else if (gate.scanned_to < r.file_size) {
    // The walk ended at the first trailer, or was made ahead: the rest is
    // read now, once.
    stream_seek(s, gate.scanned_to);
    s.tap = scan_tap;
    s.tap_context = &gate;
    scan_tap(&gate, s.buf + s.pos, s.len - s.pos, s.buf_offset + s.pos);
    while (refill(s)) {
    }
    s.tap = nullptr;
    s.tap_context = nullptr;
    if (s.read_failed) return Failure::could_not_open;
  }
  gate.scan.end();
  gate_facts(gate, r);
  if (o.after_trailer == CheckOptions::AfterTrailer::reject) return Failure::data_after_trailer;
  if (o.deny_payloads && gate.scan.count() > gate.found_before_trailer)
    return Failure::hidden_content;
  return Failure::none;
}
