// A listener to a check that keeps what it was told, for the tests of the
// stages and of check_file: no console, log or results file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gif/check_events.h"

struct RecordedEvents final : CheckEvents {
  bool screen = false, colors = false, probed = false, walked = false, was_measured = false;
  std::vector<bool> rows;     // interlaced, one per image told one by one
  std::uint64_t counted = 0;  // images told by their number only
  std::vector<ImageData> image_data;
  bool judged_it = false;
  Verdict verdict;
  std::vector<Failure> failures;
  // Every event in the order it came, with the facts it told: "colors 4",
  // "image interlaced", "data 2 failed"...
  std::vector<std::string> told;
  // What it says it keeps: everything unless a test says less.
  EventsKept keeps;

  EventsKept kept() const override { return keeps; }
  void screen_read(const FileReport& r) override {
    screen = true;
    tell("screen " + std::to_string(r.width) + "x" + std::to_string(r.height));
  }
  void colors_read(const FileReport& r) override {
    colors = true;
    tell("colors " + std::to_string(r.colors));
  }
  void giflite_probed(const FileReport& r) override {
    probed = true;
    tell(r.giflite ? "giflite yes" : "giflite no");
  }
  void walk_begun() override {
    walked = true;
    tell("walk");
  }
  void image_seen(bool interlaced) override {
    rows.push_back(interlaced);
    tell(interlaced ? "image interlaced" : "image");
  }
  void images_counted(std::uint64_t count) override {
    counted += count;
    tell("counted " + std::to_string(count));
  }
  void image_data_checked(const ImageData& d) override {
    image_data.push_back(d);
    tell("data " + std::to_string(d.image) + (d.failed ? " failed" : " warning") + " at " +
         std::to_string(d.result.offset));
  }
  void measured(const FileReport& r) override {
    was_measured = true;
    tell("measured " + std::to_string(r.image_size) + (r.trimmed ? " trimmed" : ""));
  }
  void judged(const FileReport& r, const Verdict& v) override {
    judged_it = true;
    verdict = v;
    tell("judged " + std::to_string(v.status) + " colors " + std::to_string(r.colors));
  }
  void failed(const FileReport& r, Failure f) override {
    failures.push_back(f);
    tell("failed " + std::to_string(int(f)) + " " + r.name);
  }

 private:
  void tell(std::string line) { told.push_back(std::move(line)); }
};
