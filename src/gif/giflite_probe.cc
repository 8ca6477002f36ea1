#include "gif/giflite_probe.h"

#include <cstring>

#include "gif/walker.h"

namespace {

bool mark_follows(GifStream& s) {
  if (read_byte(s) != 0xFF) return false;  // application extension label
  if (read_byte(s) != 11) return false;    // block size
  for (char c : {'G', 'I', 'F', 'L', 'I', 'T', 'E'})
    if (read_byte(s) != c) return false;
  return true;
}

bool in_buffer(const GifStream& s, std::uint8_t value) {
  return s.pos < s.len && std::memchr(s.buf + s.pos, value, s.len - s.pos) != nullptr;
}

// The scan for the first 0x21 made by the block walk, which reads every
// byte after the header anyway: the walk runs now with its events held (for
// its turn) while each buffer it reads is looked through. So a file without
// an early 0x21 is read once, not twice. True when the scan is settled that
// way, with the stream just after the 0x21 found; false when the walk gave
// up (more images than can be held), with the stream back at `saved` for
// the plain scan.
bool scan_while_walking(GifStream& s, FileReport& r, const CheckOptions& o, LzwCheck* lzw,
                        UploadGate* gate, std::uint64_t saved, bool& introducer, WalkAhead& ahead,
                        ImagesAhead* images) {
  s.watch_byte = 0x21;
  s.watch_found = -1;
  ahead.made =
      walk_blocks_up_to(s, r, o, lzw, ahead.events, ahead.events.image_room(), ahead.failure, gate,
                        images);
  s.watch_byte = -1;
  if (!ahead.made) {
    ahead.events.clear();
    ahead.failure = Failure::none;
    stream_seek(s, saved);
    return false;
  }
  if (s.watch_found >= 0) {
    stream_seek(s, static_cast<std::uint64_t>(s.watch_found) + 1);
    introducer = true;
  } else if (s.at_end) {
    introducer = false;  // the walk read every byte to the end
  } else {
    s.pos = s.len;  // the walk stopped early: the scan goes on after what it read
    introducer = scan_for_byte(s, 0x21) >= 0;
  }
  return true;
}

}  // namespace

void probe_giflite(GifStream& s, FileReport& r, const CheckOptions& o, LzwCheck* lzw,
                   UploadGate* gate, int last_byte, WalkAhead& ahead, CheckEvents& events,
                   ImagesAhead* images) {
  std::uint64_t saved = stream_tell(s);
  bool introducer = false;
  bool walked = false;
  if (last_byte == 0x21) {
    introducer = true;
  } else if (!in_buffer(s, 0x21) && !o.skip_integrity) {
    walked = scan_while_walking(s, r, o, lzw, gate, saved, introducer, ahead, images);
  }
  if (!walked && last_byte != 0x21) introducer = scan_for_byte(s, 0x21) >= 0;
  r.giflite = introducer && mark_follows(s);
  // After an early walk too: its turn reads nothing, and the position is
  // where a walk starts.
  stream_seek(s, saved);
  if (s.read_failed) return;  // the check ends as an unreadable file
  events.giflite_probed(r);
}
