// Files: the GIF file read in large blocks, reopened for update to be cut,
// its dates; the log and the results file, opened for appending; the list
// of names, read as it comes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos_time.h"

// The longest path the program takes, of the pattern, a found file and the
// log and results files: a longer one is refused before anything is opened.
constexpr std::size_t max_path_length = 179;

// POSIX: the open's own record, which holds the descriptor and what the
// open learnt of the file; Windows: the system's handle.
using FileHandle = std::intptr_t;
constexpr FileHandle no_file = -1;

// Regular files only; never blocks on a FIFO or device. no_file on failure.
FileHandle file_open_read(const char* path);
// Reading and writing; the file is neither created nor truncated. A final
// link is followed only when it belongs to the user running the program or
// to root (Windows: a reparse point, the user, the Administrators or
// SYSTEM). Windows: never a file marked read-only, nor one another process
// holds a lock on; the whole file is locked until file_close.
FileHandle file_open_update(const char* path);
void file_close(FileHandle f);

// Bytes read into `buf` (at most n), 0 at end of file, -1 on a read error.
// POSIX: once a short read has reached the size the file had when opened,
// later reads give 0 without asking the system, until file_seek or another
// file's open. POSIX: a read that asks the system is a wait, which may be a
// long one: before_wait(Wait::read) first (platform/wait.h).
std::int64_t file_read(FileHandle f, void* buf, std::size_t n);
// The same at an absolute offset, without moving the file position, and
// always a wait. Several threads may read one file so at once, once the
// program's own thread has (POSIX; Windows: the file position they leave
// is then any, and a file_seek must come before the next file_read).
std::int64_t file_read_at(FileHandle f, void* buf, std::size_t n, std::uint64_t offset);
// Moves the file position to an absolute offset.
bool file_seek(FileHandle f, std::uint64_t offset);

// What tells one file from another, its present size, and the times of its
// last modification and status change: a file written over in place keeps
// its device, inode and size but not these times.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modify_sec = 0, modify_nsec = 0;
  std::int64_t change_sec = 0, change_nsec = 0;
};
// Right after the open of `f`, file_stamp and file_status (POSIX:
// file_identity too) give the status the open found (one call to the system
// per file, not three); once
// anything is read, written, moved, cut or stamped through `f`, or another
// file is opened, the system's status of the moment.
bool file_identity(FileHandle f, FileIdentity& id);
// The size and times of file_identity; device and inode too where they come
// with them (POSIX), else 0 (Windows: a query of their own, asked only by
// file_identity). For a file that is only read.
bool file_status(FileHandle f, FileIdentity& id);

// The same file, untouched since `then` was taken.
inline bool file_unchanged(const FileIdentity& then, const FileIdentity& now) {
  return then.device == now.device && then.inode == now.inode && then.size == now.size &&
         then.modify_sec == now.modify_sec && then.modify_nsec == now.modify_nsec &&
         then.change_sec == now.change_sec && then.change_nsec == now.change_nsec;
}

// A file's times: the packed DOS date and time of its modification time (local
// time, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58), and both
// times at full precision, to be given back after a cut.
struct FileStamp {
  std::uint16_t dos_date = dos_pack_date(1980, 1, 1);
  std::uint16_t dos_time = 0;
  std::int64_t access_sec = 0, access_nsec = 0;
  std::int64_t modify_sec = 0, modify_nsec = 0;
};
// False when the times cannot be read; `stamp` then holds 1980-01-01 00:00:00.
bool file_stamp(FileHandle f, FileStamp& stamp);
bool file_set_stamp(FileHandle f, const FileStamp& stamp);

bool file_truncate(FileHandle f, std::uint64_t length);

// True when the log at `path` counts as there: POSIX, something exists
// there (a link, at its target); Windows, the search for normal files finds
// it.
bool file_exists(const char* path);
// Opens or creates a regular file (or a character device) for appending;
// no_file on failure. `created`, when given, tells whether the file is new
// to this run, whose first write is then its header: it made the file, or
// found it empty. Only one of several runs that open it so at once hears so
// (under the file's lock), and the others wait for that write (POSIX: a
// second at most). A final link is followed as for file_open_update. Also
// opened for reading where the file allows it. Windows: the runs sharing
// the file take turns for each write, under a byte-range lock.
FileHandle file_open_append(const char* path, bool* created = nullptr);
// The results file: as file_open_append, but on POSIX a FIFO (or a pipe
// named through /dev/fd) is opened for writing as it is, once it has a
// reader (the wait for one is a wait for input, see platform/wait.h); the
// half-line rule cannot apply to it.
FileHandle file_open_results(const char* path);
// POSIX: whether the results path `path` means standard output: "-", or the
// very file standard output writes to (same device and inode), which a file
// of its own would write over. A terminal or another character device (such
// as /dev/null) is left as it is: writes to it lose nothing to each other.
// Windows: the same volume and file id.
bool file_is_standard_output(const char* path);
// Standard output, to be written to as an output of its own (POSIX: through
// a descriptor of its own). no_file on failure.
FileHandle file_open_standard_output();

// Writes all of `data` (retrying short writes). False on failure; the part
// of an append that did land is taken back while it is still the file's
// end.
bool file_write(FileHandle f, const void* data, std::size_t n);

// POSIX: when `f` is a pipe, a FIFO or a socket, whose reader wakes for
// each write: the most bytes one write brings it whole, never mixed with
// another writer's (PIPE_BUF). 0 for anything else (a regular file or a
// terminal wakes no reader for each write). Windows: 0.
std::size_t file_whole_write_size(FileHandle f);

// POSIX: `f`, a file of file_whole_write_size, is written to until the
// run's very end: a signal that ends the run (SIGTERM, SIGHUP, SIGQUIT)
// writes, on its way out, the rest of a file_write to `f` under way, else
// the bytes given to file_last_bytes, as long as the reader keeps taking
// bytes, giving up a tenth of a second after it stops. A file_write to `f`
// lets those signals in only while it waits for room, so that the handler
// writes exactly what is not yet written, never a part twice; it writes in
// parts the reader takes whole. One file at a time, until its file_close.
// Windows: nothing.
void file_write_at_signal(FileHandle f);
// What that signal writes while no file_write is under way: `n` bytes at
// `data` (whole lines), which stay in place until the next call, the next
// file_write to the file or its file_close. A file_write to the file takes
// their place: the bytes it writes are these or come after them, and when
// it returns none are left. A call with the same `data` only moves the
// end.
void file_last_bytes(const char* data, std::size_t n);

// A list to read as the run goes: `path` "-" is standard input, anything
// else is opened for reading whatever it is but a directory, without
// waiting for a FIFO's writer. no_file on failure. file_close leaves
// standard input open.
FileHandle file_open_list(const char* path);
// Bytes read into `buf` (at most n), 0 at the end, -1 on a failure. A file
// is read at once; a pipe, a FIFO or a terminal (POSIX; Windows: a pipe) is
// waited for while nothing is there, with `wait`, and the wait for a
// FIFO's first writer is no end; without `wait`, file_would_wait comes
// back when nothing is ready. POSIX: before each wait,
// before_wait(Wait::input) (platform/wait.h).
constexpr std::int64_t file_would_wait = -2;
std::int64_t file_read_waiting(FileHandle f, void* buf, std::size_t n, bool wait);
