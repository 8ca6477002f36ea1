#pragma once

// The whole run: set-up, the search and the loop over the matches. Returns
// the status the process ends with; only the interrupt question and memory
// that runs out end the process before.
int run(int argc, const char* const* argv);
