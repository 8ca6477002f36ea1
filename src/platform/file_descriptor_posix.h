// For the other POSIX platform files: the descriptor behind a file handle,
// and who gives descriptors back when they run short.
#pragma once

#include "platform/file.h"

// -1 for no_file.
int file_descriptor(FileHandle f);

// An open of the program's own thread that finds no descriptor left
// (EMFILE, ENFILE) calls `let_go` (nullptr: none), and tries again when it
// returns true: a holder of descriptors gave its own back. The read-ahead
// sets it, so that it never changes what a run can open.
void file_descriptor_holder(bool (*let_go)());
