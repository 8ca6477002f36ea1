// A file's events kept to be told later: recorded as the check tells them
// and replayed, in the same order, to a listener that keeps what `kept`
// says. Each event that carries the file's facts keeps them as they stood
// when it was told. The walk the GifLite probe makes ahead of its turn is
// held this way; so can a whole check be, to be told at the file's turn.
//
// The room it takes stays small for any number of images: the rows beyond
// those the listener keeps are only counted, and of the images whose data
// did not fail only those it keeps are held. A listener that keeps every
// row gets at most max_rows of them held (one bit each).
#pragma once

#include <cstdint>
#include <vector>

#include "gif/check_events.h"

class HeldEvents final : public CheckEvents {
 public:
  static constexpr std::uint64_t max_rows = std::uint64_t{1} << 20;

  explicit HeldEvents(EventsKept kept = {}) : kept_(kept) {}

  // How many more images can be held: without end when the listener keeps
  // at most max_rows rows, else what max_rows leaves. The flags of images
  // told beyond it are lost (each is replayed as counted).
  std::uint64_t image_room() const;
  // Whether every row the listener keeps was held: false only when it keeps
  // more than max_rows and more images than that were told.
  bool whole() const { return kept_.rows <= max_rows || images_ <= max_rows; }
  // Tells `to` every event held, in the order they came.
  void replay(CheckEvents& to);
  // Holds nothing, as new, but keeps the room it took.
  void clear();
  // The bytes that room takes.
  std::size_t room() const;

  EventsKept kept() const override { return kept_; }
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
  enum class Kind : std::uint8_t {
    screen,
    colors,
    giflite,
    walk,
    images,
    image_data,
    measured,
    judged,
    failed
  };
  struct Told {
    Kind kind;
    Failure failure = Failure::none;  // of failed
    Verdict verdict;                  // of judged
    // images: how many in a row; image_data: its place in data_; the
    // events with facts: their place in facts_.
    std::uint64_t n = 0;
  };
  void hold_facts(Kind kind, const FileReport& r);
  void hold_images(std::uint64_t count);
  void tell_images(CheckEvents& to, std::uint64_t& told, std::uint64_t count);
  const FileReport& as_told(const Told& t);

  EventsKept kept_;
  std::vector<Told> told_;
  std::vector<FileFacts> facts_;
  std::vector<ImageData> data_;
  std::vector<bool> rows_;      // of the first images, as many as are kept
  std::uint64_t images_ = 0;    // every image held, rows kept or not
  std::uint64_t warnings_ = 0;  // image data held that did not fail
  FileReport report_;           // the names as told; the facts of each replayed event
  bool named_ = false;
};
