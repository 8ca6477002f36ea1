// A file that takes whole lines, the log's and the results file's: each
// write is whole lines in one write() call, so that runs sharing the file
// never mix inside a line and a run that ends early leaves no half line.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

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
  FileHandle handle() const { return file_; }
  // Writes `lines`, which end with a line end. True while no file is open.
  // False when the write failed: the file is closed, and later writes go
  // nowhere.
  bool write(std::string_view lines);
  // Writes what the file gathered (see file_gather_lines); false, and the
  // file closed, when that failed.
  bool flush();

 private:
  FileHandle file_ = no_file;
  std::string lead_;  // a line end to go first
  std::string joined_;  // the lead and the first lines, for one write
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
