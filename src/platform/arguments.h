// How the command line is read on this system.
#pragma once

#include <string>
#include <vector>

// True where argument 1, the pattern, is scanned for slash options as well.
// Where a leading '/' starts an absolute path it must not be: "/tmp/x.gif"
// would switch on the trim option and cut the user's file.
bool platform_scans_pattern_for_options();

// True where a pattern may begin with a drive letter and a colon: "C:*.GIF"
// searches drive C's current directory, so "C:" is the pattern's directory
// part and the found names must be opened behind it.
bool platform_has_drive_letters();

// True where argument 1 exactly "--help" shows the usage screen and exactly
// "--version" the version, as every command there does; elsewhere both are
// patterns like any other.
bool platform_takes_help_and_version();

// True where a name may hold '*' and '?' and begin with '.', '-' or '/',
// as any name an uploader chose may: there argument 1, when it is the path
// of an existing entry, stands for that entry, never for a pattern. Where
// names cannot hold wildcards, argument 1 is read as it always was.
bool platform_takes_names_literally();

// The command line as UTF-8. POSIX: `argv` as it is; Windows: read from the
// system as wide characters, so that a name outside the ANSI code page
// arrives whole.
std::vector<std::string> platform_arguments(int argc, char** argv);
