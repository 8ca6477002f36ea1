// For the other POSIX platform files: the descriptor behind a file handle,
// and the read-ahead's share of the descriptors.
#pragma once

#include "platform/file.h"

// -1 for no_file.
int file_descriptor(FileHandle f);

// For an open of the program's own thread that found no descriptor left
// (EMFILE, ENFILE): the batch read-ahead stops for good, holding none. True
// when it was running, so that a second try may get one now.
bool read_ahead_let_go();
