// A listener to a check that keeps what it was told, for the tests of the
// stages and of check_file: no console, log or results file.
#pragma once

#include <vector>

#include "gif/check_events.h"

struct RecordedEvents final : CheckEvents {
  bool screen = false, colors = false, probed = false, walked = false, was_measured = false;
  std::vector<bool> rows;  // interlaced, one per image
  bool judged_it = false;
  Verdict verdict;
  std::vector<Failure> failures;

  void screen_read(const FileReport&) override { screen = true; }
  void colors_read(const FileReport&) override { colors = true; }
  void giflite_probed(const FileReport&) override { probed = true; }
  void walk_begun() override { walked = true; }
  void image_seen(bool interlaced) override { rows.push_back(interlaced); }
  struct ImageData {
    std::uint64_t image;
    LzwResult result;
  };
  std::vector<ImageData> image_data;
  void image_data_checked(std::uint64_t image, const LzwResult& result) override {
    image_data.push_back({image, result});
  }
  void measured(const FileReport&) override { was_measured = true; }
  void judged(const FileReport&, const Verdict& v) override {
    judged_it = true;
    verdict = v;
  }
  void failed(const FileReport&, Failure f) override { failures.push_back(f); }
};
