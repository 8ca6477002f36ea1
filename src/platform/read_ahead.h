// Read-ahead for a batch run: while one file is inspected, the system is
// asked to fetch the next few from their device, so that a disk or share
// that answers many requests at once is kept busy. It is only a hint: each
// file is still opened and read at its turn, and what it holds then is what
// counts. At most read_ahead_files files and read_ahead_bytes bytes are
// asked for ahead of the file whose turn it is; nothing else is read ahead.
// It begins only once files are found not to be in memory, or turns take
// the time of a device to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dir_search.h"
#include "platform/file.h"

constexpr std::size_t read_ahead_files = 32;
constexpr std::uint64_t read_ahead_bytes = std::uint64_t{32} << 20;

// Starts reading ahead the matches of `list` (each opened as `prefix` + its
// name). `list` must stay unchanged until read_ahead_stop. The first match
// has its turn now.
void read_ahead_start(const std::string& prefix, const MatchList& list);

// The match at `index` has its turn now; the read-ahead moves on past it.
void read_ahead_turn(std::size_t index);

// Starts reading ahead the names of a list that is read as the run goes:
// they are handed over by read_ahead_add, in the list's order, and their
// files' sizes come with the turns. The first name has its turn now.
void read_ahead_start_list();
// The list's next name (a path as it is opened). Only the names up to
// read_ahead_files ahead of the turn are of use.
void read_ahead_add(std::string_view path);
// The list's name at `index` has its turn now; the file before it, whose
// turn ended, was `ended_size` bytes.
void read_ahead_turn(std::size_t index, std::uint64_t ended_size);

// Ends the read-ahead: when it returns, nothing more is asked for and the
// read-ahead holds no file open. Also right for a read-ahead never started.
void read_ahead_stop();

// The file whose turn it is has been opened: `f`, of `size` bytes, is about
// to be read from its start to its end. A large one gets the system's
// sequential read-ahead; in a batch, one whose pages are not all in memory
// (a few of them are looked at) starts the read-ahead of the files after it.
void read_ahead_opened(FileHandle f, std::uint64_t size);
