// How the command line is read on this system.
#pragma once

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
// as any name an uploader chose may: there an argument that is the path of
// an existing entry stands for that entry, never for a pattern or an option,
// and an argument from 2 on that begins with '-' must be a known long
// option. Where names cannot hold wildcards, the command line is read as it
// always was.
bool platform_takes_names_literally();
