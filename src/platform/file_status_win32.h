// Windows: the files service's two halves (reading in file_win32.cc, the
// writes in output_file_win32.cc) share what the last open learnt of its
// file, kept so that a file that is only read costs one query: anything
// else done with a handle makes that answer stale.
#pragma once

void forget_opened_status(void* handle);
