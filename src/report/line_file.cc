#include "report/line_file.h"

#include <chrono>
#include <thread>

LineFile::~LineFile() {
  if (file_ != no_file) file_close(file_);
}

bool LineFile::take(FileHandle f, std::string_view line_end) {
  if (file_ != no_file) file_close(file_);
  file_ = f;
  lead_.clear();
  if (f == no_file) return false;
  if (ends_inside_line(f)) lead_ = line_end;
  return true;
}

bool LineFile::write(std::string_view lines) {
  if (file_ == no_file) return true;
  std::string_view out = lines;
  if (!lead_.empty()) {
    joined_ = lead_;
    joined_ += lines;
    out = joined_;
  }
  if (!file_write(file_, out.data(), out.size())) {
    file_close(file_);
    file_ = no_file;
    return false;
  }
  lead_.clear();
  return true;
}

bool LineFile::flush() {
  if (file_ == no_file || file_flush(file_)) return true;
  file_close(file_);
  file_ = no_file;
  return false;
}

namespace {

bool fits(const std::string& path) { return !path.empty() && path.size() <= max_path_length; }

}  // namespace

FileHandle open_output(const std::string& path, bool* created) {
  return fits(path) ? file_open_append(path.c_str(), created) : no_file;
}

FileHandle open_results_output(const std::string& path) {
  return fits(path) ? file_open_results(path.c_str()) : no_file;
}

namespace {

bool last_byte_is_no_line_end(FileHandle f, FileIdentity& id) {
  char last = '\n';
  return file_identity(f, id) && id.size > 0 &&
         file_read_at(f, &last, 1, id.size - 1) == 1 && last != '\n';
}

}  // namespace

bool ends_inside_line(FileHandle f) {
  FileIdentity id;
  if (!last_byte_is_no_line_end(f, id)) return false;
  // A run that shares the file may be writing a line just now, seen halfway
  // where the line crosses a page: only an end that stays put is the half
  // line of an earlier run.
  for (int look = 0; look < 3; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    FileIdentity now;
    if (!file_identity(f, now) || now.size == id.size) return true;
    if (!last_byte_is_no_line_end(f, id)) return false;
  }
  return true;
}
