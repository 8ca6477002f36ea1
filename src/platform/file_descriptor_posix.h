// For the other POSIX platform files: the descriptor behind a file handle.
#pragma once

#include "platform/file.h"

// -1 for no_file.
int file_descriptor(FileHandle f);
