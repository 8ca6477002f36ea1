#include "platform/read_ahead.h"

// Windows: no read-ahead. A handle held open ahead of a file's turn could
// stand in the way of the cut's open for update, and the system's own
// cache manager already reads ahead within a file read from its start.
void read_ahead_start(const std::string&, const MatchList&) {}
void read_ahead_turn(std::size_t) {}
void read_ahead_start_list() {}
void read_ahead_add(std::string_view) {}
void read_ahead_turn(std::size_t, std::uint64_t) {}
void read_ahead_stop() {}
void read_ahead_opened(FileHandle, std::uint64_t) {}
