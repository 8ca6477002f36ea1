#include "gif/held_events.h"

#include <algorithm>

std::uint64_t HeldEvents::image_room() const {
  if (kept_.rows <= max_rows) return EventsKept::all;
  return max_rows - std::min(images_, max_rows);
}

void HeldEvents::clear() {
  told_.clear();
  facts_.clear();
  data_.clear();
  rows_.clear();
  images_ = warnings_ = 0;
  named_ = false;
}

std::size_t HeldEvents::room() const {
  return told_.capacity() * sizeof(Told) + facts_.capacity() * sizeof(FileFacts) +
         data_.capacity() * sizeof(ImageData) + rows_.capacity() / 8;
}

void HeldEvents::hold_facts(Kind kind, const FileReport& r) {
  // The names stay the same through a file's check: taken once.
  if (!named_) {
    report_.path = r.path;
    report_.open_path = r.open_path;
    report_.name = r.name;
    report_.regular_file = r.regular_file;
    named_ = true;
  }
  told_.push_back({kind, Failure::none, {}, facts_.size()});
  facts_.push_back(r);
}

// Images in a row are one entry, however many.
void HeldEvents::hold_images(std::uint64_t count) {
  images_ += count;
  if (!told_.empty() && told_.back().kind == Kind::images) {
    told_.back().n += count;
    return;
  }
  told_.push_back({Kind::images, Failure::none, {}, count});
}

void HeldEvents::screen_read(const FileReport& r) { hold_facts(Kind::screen, r); }
void HeldEvents::colors_read(const FileReport& r) { hold_facts(Kind::colors, r); }
void HeldEvents::giflite_probed(const FileReport& r) { hold_facts(Kind::giflite, r); }
void HeldEvents::walk_begun() { told_.push_back({Kind::walk, Failure::none, {}, 0}); }

void HeldEvents::image_seen(bool interlaced) {
  if (images_ < std::min(kept_.rows, max_rows)) rows_.push_back(interlaced);
  hold_images(1);
}

void HeldEvents::images_counted(std::uint64_t count) { hold_images(count); }

void HeldEvents::image_data_checked(const ImageData& d) {
  if (!d.failed) {
    if (warnings_ == kept_.warnings) return;
    ++warnings_;
  }
  told_.push_back({Kind::image_data, Failure::none, {}, data_.size()});
  data_.push_back(d);
}

void HeldEvents::measured(const FileReport& r) { hold_facts(Kind::measured, r); }

void HeldEvents::judged(const FileReport& r, const Verdict& v) {
  hold_facts(Kind::judged, r);
  told_.back().verdict = v;
}

void HeldEvents::failed(const FileReport& r, Failure f) {
  hold_facts(Kind::failed, r);
  told_.back().failure = f;
}

// `count` images from the `told`-th on: those with a row kept one by one,
// the rest as their number.
void HeldEvents::tell_images(CheckEvents& to, std::uint64_t& told, std::uint64_t count) {
  for (; count > 0 && told < rows_.size(); --count) to.image_seen(rows_[told++]);
  if (count == 0) return;
  to.images_counted(count);
  told += count;
}

// The report as it stood when `t` was told.
const FileReport& HeldEvents::as_told(const Told& t) {
  static_cast<FileFacts&>(report_) = facts_[t.n];
  return report_;
}

void HeldEvents::replay(CheckEvents& to) {
  std::uint64_t images = 0;
  for (const Told& t : told_) {
    switch (t.kind) {
      case Kind::screen: to.screen_read(as_told(t)); break;
      case Kind::colors: to.colors_read(as_told(t)); break;
      case Kind::giflite: to.giflite_probed(as_told(t)); break;
      case Kind::walk: to.walk_begun(); break;
      case Kind::images: tell_images(to, images, t.n); break;
      case Kind::image_data: to.image_data_checked(data_[t.n]); break;
      case Kind::measured: to.measured(as_told(t)); break;
      case Kind::judged: to.judged(as_told(t), t.verdict); break;
      case Kind::failed: to.failed(as_told(t), t.failure); break;
    }
  }
}
