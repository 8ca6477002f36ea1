// The facts of the file under inspection, rebuilt for each file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "gif/decode_size.h"
#include "gif/payload_scan.h"
#include "platform/file.h"

// What the check finds, plain values only: the facts as they stood when an
// event was told can be kept by value (gif/held_events.h).
struct FileFacts {
  std::uint64_t file_size = 0;  // of the file as opened
  FileStamp stamp;              // read from the open file, before any byte is read
  FileIdentity found;           // likewise: a cut is only for this file, as it was
  std::uint16_t file_date = 0, file_time = 0;
  char signature[7] = {};
  std::uint16_t width = 0, height = 0;
  bool global_map = false;
  std::uint16_t colors = 0;
  bool giflite = false;
  std::uint64_t image_size = 0;
  bool trimmed = false;

  // What a decoder makes, as far as the walk got: the canvas and frames x
  // canvas (the frames are the images told).
  std::uint64_t canvas_width = 0, canvas_height = 0, total_pixels = 0;
  // Just after the first trailer, or 0 while none was seen.
  std::uint64_t gif_end = 0;
  // Script, markup or archives where a decoder passes over bytes.
  std::array<PayloadPlace, payload_kinds> payloads{};
  std::uint8_t payload_count = 0;
  // The limit a file went over (Failure::too_large).
  std::optional<LimitPassed> limit;
};

// The file's names, set by the caller of the check, and its facts.
struct FileReport : FileFacts {
  std::string path;       // as shown: upper-cased directory part + found name
  std::string open_path;  // as opened: the directory as typed + found name
  std::string name;       // the found name
  // False for an entry named exactly that is no regular file: it is never
  // opened (a FIFO or device could block or act on the open).
  bool regular_file = true;
};

// Clears the facts of the previous file; the names stay.
inline void reset_facts(FileReport& r) { static_cast<FileFacts&>(r) = FileFacts{}; }
