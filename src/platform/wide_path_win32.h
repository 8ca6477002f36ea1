// Names as the program holds them, UTF-8, and as the system's wide-character
// calls take them: a full path behind "\\?\", which the system uses as it
// stands, so a trailing dot or space stays part of the name, a device name
// such as CON or aux.gif is a file's name like any other, and a path may be
// longer than 260 characters.
#pragma once

#include <string>
#include <string_view>

std::wstring wide_of(std::string_view utf8);
std::string utf8_of(std::wstring_view wide);

// `path` ('/' or '\' between names, relative to the current directory or
// to a drive's) as a "\\?\" full path: "." and ".." are resolved here, as
// the system would, and every other name is kept as it is. A path given
// with "\\?\" already is taken as it is. Empty for an empty path.
std::wstring wide_full_path(std::string_view path);

// Whether the last name of `path` is one the system reads as a device when
// given without "\\?\" (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without
// an extension, trailing dots and spaces): such a name that no file has is
// reported as a file that cannot be opened, never opened as the device.
bool is_device_name(std::string_view path);
