#include "report/shown_name.h"

#include "platform/dos_wildcard.h"

std::string shown_name(std::string_view typed) { return upper_ascii(typed); }

std::string shown_path(std::string_view directory, std::string_view found_name) {
  std::string shown = shown_name(directory);
  shown += found_name;
  return shown;
}
