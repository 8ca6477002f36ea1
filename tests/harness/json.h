// A small JSON reader for the tests of the results lines: a line that is not
// JSON, or not all of it, fails the parse, so a writer's slip (a missing
// comma, a bad escape) is caught as a script's parser would catch it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Json {
  enum class Type { null, boolean, number, string, array, object };
  Type type = Type::null;
  bool boolean = false;
  std::string text;  // a string's value, or a number as written
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;  // in the order written

  // A member of an object, or nullptr.
  const Json* get(std::string_view key) const;
  // A number that is a whole one from 0 up, or nullopt.
  std::optional<std::uint64_t> as_u64() const;
};

// The one value `text` holds (blanks around it allowed), or nullopt.
std::optional<Json> parse_json(std::string_view text);
