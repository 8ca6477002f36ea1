#define _FILE_OFFSET_BITS 64  // 64-bit offsets on 32-bit systems too

#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

static_assert(sizeof(off_t) >= 8, "files over 4 GiB need a 64-bit off_t");

namespace {

int fd_of(FileHandle f) { return static_cast<int>(f); }

constexpr std::uint64_t max_offset =
    static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// One read or write moves at most this much, well inside ssize_t.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

// What the last open learnt of its file, so that the calls that follow
// need not ask the system again: its status when opened, and how far
// file_read has got. A batch run opens thousands of files, and each call
// saved is one per file.
struct OpenedFile {
  int fd = -1;
  struct stat st {};
  bool status_fresh = false;  // nothing has been done to the file since
  std::uint64_t offset = 0;  // the file position file_read and file_seek left
  bool at_end = false;       // a short read reached the size it had when opened
};
OpenedFile last_opened;

// The record of `f` when it is the file opened last, else null.
OpenedFile* known(FileHandle f) {
  return f != no_file && fd_of(f) == last_opened.fd ? &last_opened : nullptr;
}

// Opens `path` without blocking (a FIFO or a terminal would block a plain
// open), keeps it only when fstat says it is wanted, then makes a device
// block again for reads and writes. A regular file is left as it is: the
// system ignores the flag for it.
FileHandle open_checked(const char* path, int flags, bool accept_char_device) {
  if (path == nullptr || *path == '\0') return no_file;
  const int fd =
      open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return no_file;
  struct stat st {};
  const bool wanted =
      fstat(fd, &st) == 0 &&
      (S_ISREG(st.st_mode) || (accept_char_device && S_ISCHR(st.st_mode)));
  bool blocking = wanted && S_ISREG(st.st_mode);
  if (wanted && !blocking) {
    const int mode_flags = fcntl(fd, F_GETFL);
    blocking = mode_flags >= 0 && fcntl(fd, F_SETFL, mode_flags & ~O_NONBLOCK) == 0;
  }
  if (!blocking) {
    close(fd);
    return no_file;
  }
  last_opened = OpenedFile{};
  last_opened.fd = fd;
  last_opened.st = st;
  last_opened.status_fresh = true;
  return fd;
}

std::uint16_t pack_date(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::uint16_t pack_time(int hour, int minute, int second) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// The packed local date and time of `t`, held to what a packed date can say.
void pack_local_time(time_t t, FileStamp& stamp) {
  tm local {};
  const bool known = localtime_r(&t, &local) != nullptr;
  const long long year = known ? local.tm_year + 1900LL : (t < 0 ? 0 : 9999);
  if (year < 1980) {
    stamp.dos_date = pack_date(1980, 1, 1);
    stamp.dos_time = pack_time(0, 0, 0);
  } else if (year > 2107) {
    stamp.dos_date = pack_date(2107, 12, 31);
    stamp.dos_time = pack_time(23, 59, 58);
  } else {
    stamp.dos_date = pack_date(static_cast<int>(year), local.tm_mon + 1, local.tm_mday);
    // A leap second (60) still fits in a packed time as 58.
    stamp.dos_time =
        pack_time(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec);
  }
}

const timespec& access_time(const struct stat& st) {
#ifdef __APPLE__
  return st.st_atimespec;
#else
  return st.st_atim;
#endif
}

const timespec& modify_time(const struct stat& st) {
#ifdef __APPLE__
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

const timespec& change_time(const struct stat& st) {
#ifdef __APPLE__
  return st.st_ctimespec;
#else
  return st.st_ctim;
#endif
}

}  // namespace

FileHandle file_open_read(const char* path) {
  return open_checked(path, O_RDONLY, false);
}

FileHandle file_open_update(const char* path) {
  return open_checked(path, O_RDWR, false);
}

void file_close(FileHandle f) {
  if (f == no_file) return;
  if (known(f)) last_opened = OpenedFile{};
  close(fd_of(f));
}

std::int64_t file_read(FileHandle f, void* buf, std::size_t n) {
  if (n > max_transfer) n = max_transfer;
  OpenedFile* file = known(f);
  if (file && !S_ISREG(file->st.st_mode)) file = nullptr;
  // A short read that reached the file's size was its end: the read after
  // it would only say so again.
  if (file && file->at_end && n > 0) return 0;
  if (file) file->status_fresh = false;
  for (;;) {
    const ssize_t got = read(fd_of(f), buf, n);
    if (got < 0 && errno == EINTR) continue;
    if (file && got > 0) {
      file->offset += static_cast<std::uint64_t>(got);
      file->at_end = static_cast<std::size_t>(got) < n &&
                     file->offset >= static_cast<std::uint64_t>(file->st.st_size);
    }
    return got;
  }
}

std::int64_t file_read_at(FileHandle f, void* buf, std::size_t n,
                          std::uint64_t offset) {
  if (offset > max_offset) return -1;
  if (n > max_transfer) n = max_transfer;
  if (known(f)) last_opened.status_fresh = false;
  for (;;) {
    const ssize_t got = pread(fd_of(f), buf, n, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool file_seek(FileHandle f, std::uint64_t offset) {
  if (offset > max_offset) return false;
  const bool moved = lseek(fd_of(f), static_cast<off_t>(offset), SEEK_SET) != -1;
  if (OpenedFile* file = known(f)) {
    if (moved) file->offset = offset;
    file->at_end = false;
  }
  return moved;
}

bool file_identity(FileHandle f, FileIdentity& id) {
  struct stat st {};
  // Right after the open, the status it found.
  if (known(f) && last_opened.status_fresh)
    st = last_opened.st;
  else if (fstat(fd_of(f), &st) != 0)
    return false;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modify_sec = modify_time(st).tv_sec;
  id.modify_nsec = modify_time(st).tv_nsec;
  id.change_sec = change_time(st).tv_sec;
  id.change_nsec = change_time(st).tv_nsec;
  return true;
}

bool file_stamp(FileHandle f, FileStamp& stamp) {
  stamp = FileStamp{};
  struct stat st {};
  // Right after the open, the times it found.
  if (known(f) && last_opened.status_fresh)
    st = last_opened.st;
  else if (fstat(fd_of(f), &st) != 0)
    return false;
  stamp.access_sec = access_time(st).tv_sec;
  stamp.access_nsec = access_time(st).tv_nsec;
  stamp.modify_sec = modify_time(st).tv_sec;
  stamp.modify_nsec = modify_time(st).tv_nsec;
  pack_local_time(modify_time(st).tv_sec, stamp);
  return true;
}

bool file_set_stamp(FileHandle f, const FileStamp& stamp) {
  if (known(f)) last_opened.status_fresh = false;
  timespec times[2] {};
  times[0].tv_sec = static_cast<time_t>(stamp.access_sec);
  times[0].tv_nsec = static_cast<long>(stamp.access_nsec);
  times[1].tv_sec = static_cast<time_t>(stamp.modify_sec);
  times[1].tv_nsec = static_cast<long>(stamp.modify_nsec);
  return futimens(fd_of(f), times) == 0;
}

bool file_truncate(FileHandle f, std::uint64_t length) {
  if (known(f)) last_opened.status_fresh = false;
  if (length > max_offset) return false;
  return ftruncate(fd_of(f), static_cast<off_t>(length)) == 0;
}

bool file_exists(const char* path) {
  struct stat st {};
  // A link to nothing is no log yet: the open creates its target, which
  // then gets the header like any new log.
  return path != nullptr && stat(path, &st) == 0;
}

FileHandle file_open_append(const char* path) {
  // A character device such as /dev/null is a fine log; a FIFO or socket
  // could block or vanish.
  return open_checked(path, O_WRONLY | O_APPEND | O_CREAT, true);
}

bool file_write(FileHandle f, const void* data, std::size_t n) {
  if (known(f)) last_opened.status_fresh = false;
  const char* bytes = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t done = write(fd_of(f), bytes, n > max_transfer ? max_transfer : n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}
