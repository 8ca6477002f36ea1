// How the run shows a name or pattern it was given, the DOS way: its ASCII
// letters in upper case, every other byte as it is. Shown names are made
// here only; what is opened is always the name as typed.
#pragma once

#include <string>
#include <string_view>

std::string shown_name(std::string_view typed);

// A file found in the directory part `directory` (as typed): the directory
// part shown, the found name as the system gave it.
std::string shown_path(std::string_view directory, std::string_view found_name);
