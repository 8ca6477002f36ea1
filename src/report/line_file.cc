#include "report/line_file.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// How long a line may wait for the ones after it.
constexpr std::chrono::milliseconds gather_delay{100};

}  // namespace

LineFile::~LineFile() { close(); }

void LineFile::close() {
  if (file_ == no_file) return;
  if (limit_ != 0) {
    write_gathered();
    wait_hook_set(nullptr, nullptr);
    limit_ = 0;
  }
  file_close(file_);
  file_ = no_file;
}

bool LineFile::take(FileHandle f, std::string_view line_end) {
  close();
  file_ = f;
  lead_.clear();
  if (f == no_file) return false;
  if (ends_inside_line(f)) lead_ = line_end;
  return true;
}

void LineFile::gather() {
  const std::size_t limit = file_ == no_file ? 0 : file_whole_write_size(file_);
  if (limit == 0) return;
  if (limit != limit_) gathered_ = std::make_unique<char[]>(limit);
  limit_ = limit;
  used_ = 0;
  failed_ = false;
  last_write_ = Clock::time_point{};
  file_write_at_signal(file_);
  wait_hook_set(at_wait, this);
}

bool LineFile::write(std::string_view lines) {
  if (file_ == no_file) return true;
  std::string_view out = lines;
  if (!lead_.empty()) {
    joined_ = lead_;
    joined_ += lines;
    out = joined_;
  }
  if (!(limit_ != 0 ? gather_lines(out) : file_write(file_, out.data(), out.size()))) {
    close();
    return false;
  }
  lead_.clear();
  return true;
}

bool LineFile::flush() {
  if (file_ == no_file || limit_ == 0) return true;
  write_gathered();
  if (!failed_) return true;
  close();
  return false;
}

bool LineFile::gather_lines(std::string_view lines) {
  const std::size_t n = lines.size();
  if (used_ + n > limit_) write_gathered();
  if (failed_) return false;
  if (n > limit_) {
    // Too long to share a write.
    failed_ = !file_write(file_, lines.data(), n);
    last_write_ = Clock::now();
    return !failed_;
  }
  const bool first = used_ == 0;
  std::memcpy(gathered_.get() + used_, lines.data(), n);
  used_ += n;
  // Only now that the line is in place does a signal's handler see it.
  file_last_bytes(gathered_.get(), used_);
  const Clock::time_point now = Clock::now();
  if (first) oldest_ = now;
  // Lines that come slowly go at once; when they come fast, the first
  // waits no longer than its time.
  if (now - (first ? last_write_ : oldest_) >= gather_delay) write_gathered();
  return !failed_;
}

void LineFile::write_gathered() {
  if (used_ == 0) return;
  // The write takes the place of the bytes a signal would write.
  if (!file_write(file_, gathered_.get(), used_)) failed_ = true;
  used_ = 0;
  last_write_ = Clock::now();
}

void LineFile::at_wait(void* self, Wait wait) {
  LineFile& file = *static_cast<LineFile*>(self);
  // A read of a file may be a short one: only lines that are due go first.
  if (wait == Wait::read && (file.used_ == 0 || Clock::now() - file.oldest_ < gather_delay)) return;
  file.write_gathered();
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
  return file_identity(f, id) && id.size > 0 && file_read_at(f, &last, 1, id.size - 1) == 1 &&
         last != '\n';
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
