#pragma once

// The title block: "PicToll v2.1" in light cyan on blue and an empty line.
void show_banner();

// The title line alone: the version.
void show_version();

// The usage screen, after the banner unless `skip_banner`.
void show_usage(bool skip_banner);
// What "--help" adds below the usage screen: this port's long options, how
// names are read, and where the manual is.
void show_long_options();
