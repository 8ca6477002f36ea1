// A file that takes whole lines, the log's and the results file's: each
// write is whole lines in one write() call, so that runs sharing the file
// never mix inside a line and a run that ends early leaves no half line.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/wait.h"

class LineFile {
 public:
  LineFile() = default;
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;
  ~LineFile();

  // Takes the open file `f` (no_file: false). When it ends inside a line (an
  // earlier run left half a line), the first write begins with `line_end`.
  bool take(FileHandle f, std::string_view line_end);
  bool is_open() const { return file_ != no_file; }
  // The open file's identity; false when none is open.
  bool identity(FileIdentity& id) const { return is_open() && file_identity(file_, id); }
  // When the file is a pipe, a FIFO or a socket, the lines written from now
  // on are gathered into writes that its reader takes whole
  // (file_whole_write_size), so that it wakes once for many lines, and
  // lines of runs that share a pipe still never mix. They are written when
  // the next would not fit, once the first has waited a tenth of a second
  // (seen at each write and before each read of a file), before the program
  // waits for input (a list's names, a key), at flush and close, when the
  // process ends, and when a signal ends it (file_write_at_signal): at most
  // the line being written is lost then, however slowly the reader reads. A
  // line that comes a tenth of a second after the last write goes at once;
  // a line too long to gather goes alone. One file at a time; elsewhere,
  // and on Windows, each write goes at once.
  void gather();
  // Writes `lines`, which end with a line end. True while no file is open.
  // False when the write failed (for gathered lines, this one or an earlier
  // one): the file is closed, and later writes go nowhere.
  bool write(std::string_view lines);
  // Writes what is gathered; false, and the file closed, when that failed,
  // now or earlier.
  bool flush();

 private:
  using Clock = std::chrono::steady_clock;

  void close();
  // write's part for gathered lines: false once a write has failed.
  bool gather_lines(std::string_view lines);
  // Writes the gathered lines; a failure is kept for the next write or
  // flush.
  void write_gathered();
  // The platform's hook before a wait (wait_hook_set), for `self`.
  static void at_wait(void* self, Wait wait);

  FileHandle file_ = no_file;
  std::string lead_;    // a line end to go first
  std::string joined_;  // the lead and the first lines, for one write

  // The lines gathered, whole, in the first `used_` bytes of `gathered_`
  // (`limit_` bytes; 0: nothing is gathered). A signal's handler writes
  // them (file_last_bytes).
  std::unique_ptr<char[]> gathered_;
  std::size_t limit_ = 0;
  std::size_t used_ = 0;
  bool failed_ = false;           // a write of gathered lines failed
  Clock::time_point oldest_;      // when the first gathered line came
  Clock::time_point last_write_;  // when lines were last written
};

// Opens `path` for appending as the log and the results file are opened: an
// empty path or one over max_path_length characters cannot be opened.
// no_file on failure.
FileHandle open_output(const std::string& path, bool* created = nullptr);
// The same for the results file, which may also be a FIFO.
FileHandle open_results_output(const std::string& path);

// True when the file holds something that does not end in a line end: an
// earlier run left half a line. Unknown (a device, no read access) counts as
// ending well.
bool ends_inside_line(FileHandle f);
