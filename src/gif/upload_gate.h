// What a check finds for a site that admits uploads, beside the design's
// checks: the size a decoder makes, held to the limits asked for, and
// script or markup where a decoder passes over bytes. One per check, told
// by the header, the walk and the bytes after the trailer.
#pragma once

#include "gif/check_options.h"
#include "gif/decode_size.h"
#include "gif/failures.h"
#include "gif/file_report.h"
#include "gif/gif_stream.h"
#include "gif/payload_scan.h"

struct UploadGate {
  explicit UploadGate(const CheckOptions& o) : size(o) {}
  DecodeSize size;
  PayloadScan scan;
  unsigned global_colors = 0;  // of the global table, 0 without one
  // After the first trailer: the bytes given to the scan so far end here.
  std::uint64_t scanned_to = 0;
  std::size_t found_before_trailer = 0;  // places the scan had found there
};

// At the first trailer, just read: the bytes after it go to the scan from
// now on, those of the buffer first and then as the stream reads on.
void gate_trailer_seen(UploadGate& gate, GifStream& s);
// The walk is over: the stream no longer feeds the scan.
void gate_walk_ends(UploadGate& gate, GifStream& s, FileReport& r);

// The walk begins: the count starts from the screen, and the signature is
// looked at as a script's start.
void gate_walk_begins(UploadGate& gate, const FileReport& r);
// What the gate found so far, into the file's facts.
void gate_facts(const UploadGate& gate, FileReport& r);

// After a walk that passed: the bytes after the first trailer are looked
// through for payloads, those the walk did not read read now, and fail the
// file with --after-trailer=reject, or, holding a payload, with
// --deny-payloads.
Failure gate_after_trailer(GifStream& s, FileReport& r, const CheckOptions& o, UploadGate& gate);
