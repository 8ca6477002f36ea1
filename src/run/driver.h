#pragma once

#include <cstddef>

// The whole run: set-up, the search and the loop over the matches. Returns
// only at the end of a batch run.
int run(int argc, const char* const* argv);

// "up to and including the last '/' or '\'", or "" when there is none.
std::size_t directory_part_length(const char* pattern);
