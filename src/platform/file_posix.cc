#define _FILE_OFFSET_BITS 64  // 64-bit offsets on 32-bit systems too

#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "platform/dos_time.h"
#include "platform/file_descriptor_posix.h"
#include "platform/io_posix.h"
#include "platform/last_bytes_posix.h"
#include "platform/wait.h"

static_assert(sizeof(off_t) >= 8, "files over 4 GiB need a 64-bit off_t");

namespace {

constexpr std::uint64_t max_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// An open file: its descriptor and what the open learnt of it, so that the
// calls that follow need not ask the system again (a batch run opens
// thousands of files, and each call saved is one per file). A handle is the
// address of its own record, made by the open and freed by file_close: what
// is known of a file can never be taken for another's that came to have the
// same descriptor number.
struct OpenFile {
  int fd = -1;
  struct stat st {};         // the status the open found
  std::uint64_t serial = 0;  // which open of the run made it
  bool status_fresh = true;  // nothing has been done through the handle since
  std::uint64_t offset = 0;  // the file position file_read and file_seek left
  bool at_end = false;       // a short read reached the size it had when opened
  bool header_lock = false;  // a new log, locked until its first write is done
  bool at_signal = false;    // the file of file_write_at_signal
  bool borrowed = false;     // standard input, which file_close leaves open
};

OpenFile* open_file(FileHandle f) { return reinterpret_cast<OpenFile*>(f); }

// The opens of the run so far. What an open learnt is used only while it is
// the newest open: what is done through another handle (a cut of the file
// being read) must show in the status of every other. Workers open files
// too (--jobs).
std::atomic<std::uint64_t> opens{0};

bool newest(const OpenFile& file) { return file.serial == opens; }

// The file of file_write_at_signal, or no_file.
FileHandle at_signal_file = no_file;

// Who gives descriptors back when an open finds none left.
bool (*descriptor_holder)() = nullptr;

}  // namespace

int file_descriptor(FileHandle f) { return f == no_file ? -1 : open_file(f)->fd; }

void file_descriptor_holder(bool (*let_go)()) { descriptor_holder = let_go; }

namespace {

int fd_of(FileHandle f) { return file_descriptor(f); }

// The status of `f` as it is now: the one its open found while no other open
// and nothing done through `f` came since, else the system's.
bool status_of(FileHandle f, struct stat& st) {
  if (f == no_file) {
    errno = EBADF;
    return false;
  }
  const OpenFile& file = *open_file(f);
  if (file.status_fresh && newest(file)) {
    st = file.st;
    return true;
  }
  return fstat(file.fd, &st) == 0;
}

// Something is done to the file through `f`: its status must be asked anew.
// Written only when it changes: positioned reads of one file on several
// threads (after one on the program's own) then only read it.
void touched(FileHandle f) {
  if (f == no_file) return;
  OpenFile& file = *open_file(f);
  if (file.status_fresh) file.status_fresh = false;
}

bool trusted_owner(uid_t owner) { return owner == geteuid() || owner == 0; }

// openat, tried again when it found no descriptor left while a holder of
// descriptors (the read-ahead) had one to give back.
int open_descriptor(int dir_fd, const char* path, int flags) {
  const int fd = openat(dir_fd, path, flags, 0666);
  if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || descriptor_holder == nullptr ||
      !descriptor_holder())
    return fd;
  return openat(dir_fd, path, flags, 0666);
}

// Where `path` names the link itself rather than what it points to.
bool names_final_link(int error, int flags) {
  if (error == ELOOP || error == EMLINK) return true;  // EMLINK: the BSDs
  return error == EEXIST && (flags & O_EXCL) != 0;     // O_EXCL never follows
}

// The text of the symbolic link `name` in `dir_fd`, when it belongs to us or
// to root. Linux pins the link itself first, so the text read is that of the
// link whose owner was checked, whatever is renamed meanwhile; elsewhere the
// link is checked before and after the read.
bool trusted_link_text(int dir_fd, const char* name, char* text, std::size_t size) {
  struct stat st {};
  ssize_t length = -1;
#ifdef O_PATH
  const int link_fd = open_descriptor(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link_fd < 0) return false;
  if (fstat(link_fd, &st) == 0 && S_ISLNK(st.st_mode) && trusted_owner(st.st_uid))
    length = readlinkat(link_fd, "", text, size - 1);
  close(link_fd);
#else
  struct stat again {};
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
      trusted_owner(st.st_uid))
    length = readlinkat(dir_fd, name, text, size - 1);
  if (length >= 0 &&
      (fstatat(dir_fd, name, &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_dev != st.st_dev ||
       again.st_ino != st.st_ino || again.st_uid != st.st_uid || again.st_size != length))
    length = -1;
#endif
  if (length < 0 || static_cast<std::size_t>(length) >= size - 1) {
    errno = EACCES;
    return false;
  }
  text[length] = '\0';
  return true;
}

// Opens `path` (relative to `dir_fd`) for writing, following a final
// symbolic link only when it belongs to us or to root: someone who may write
// to the directory must not be able to point our writes at a file of their
// choosing. A trusted link's own text is opened in turn, under the same rule,
// relative to the link's directory. -1 with errno on failure (EACCES for a
// link refused).
int open_without_planted_link(int dir_fd, const char* path, int flags, int links_left) {
  const int fd = open_descriptor(dir_fd, path, flags | O_NOFOLLOW);
  if (fd >= 0 || !names_final_link(errno, flags)) return fd;
  if (errno == EEXIST) {
    // O_EXCL says so of any file: only a link is looked at further.
    struct stat st {};
    if (fstatat(dir_fd, path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      errno = EEXIST;
      return -1;
    }
  }
  char target[PATH_MAX];
  if (!trusted_link_text(dir_fd, path, target, sizeof target)) return -1;
  if (links_left == 0) {
    errno = ELOOP;
    return -1;
  }
  // The target is relative to the directory that holds the link.
  const char* slash = std::strrchr(path, '/');
  if (target[0] == '/' || slash == nullptr)
    return open_without_planted_link(dir_fd, target, flags, links_left - 1);
  std::string parent(path, slash == path ? 1 : static_cast<std::size_t>(slash - path));
#ifdef O_PATH
  const int parent_fd = open_descriptor(dir_fd, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  const int parent_fd = open_descriptor(dir_fd, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
  if (parent_fd < 0) return -1;
  const int opened = open_without_planted_link(parent_fd, target, flags, links_left - 1);
  const int error = errno;
  close(parent_fd);
  errno = error;
  return opened;
}

// The handle of the open descriptor `fd`, whose status the open found `st`.
FileHandle handle_of(int fd, const struct stat& st) {
  OpenFile* file = new OpenFile;
  file->fd = fd;
  file->st = st;
  file->serial = ++opens;
  return reinterpret_cast<FileHandle>(file);
}

// As many links as the system follows in one path.
constexpr int max_links = 40;

enum class FinalLink { follow, only_trusted };

// Opens `path` without blocking (a FIFO or a terminal would block a plain
// open), keeps it only when fstat says it is wanted, then makes a device
// block again for reads and writes. A regular file is left as it is: the
// system ignores the flag for it. On failure errno tells why (EINVAL: not a
// file that is wanted).
FileHandle open_checked(const char* path, int flags, bool accept_char_device, FinalLink final_link,
                        bool accept_fifo = false) {
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return no_file;
  }
  flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = final_link == FinalLink::follow
                     ? open_descriptor(AT_FDCWD, path, flags)
                     : open_without_planted_link(AT_FDCWD, path, flags, max_links);
  if (fd < 0) return no_file;
  struct stat st {};
  const bool wanted =
      fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || (accept_char_device && S_ISCHR(st.st_mode)) ||
                              (accept_fifo && S_ISFIFO(st.st_mode)));
  bool blocking = wanted && S_ISREG(st.st_mode);
  if (wanted && !blocking) {
    const int mode_flags = fcntl(fd, F_GETFL);
    blocking = mode_flags >= 0 && fcntl(fd, F_SETFL, mode_flags & ~O_NONBLOCK) == 0;
  }
  if (!blocking) {
    close(fd);
    errno = EINVAL;
    return no_file;
  }
  return handle_of(fd, st);
}

// The packed local date and time of `t`, held to what a packed date can say.
void pack_local_time(time_t t, FileStamp& stamp) {
  tm local{};
  CalendarTime when;
  if (localtime_r(&t, &local) != nullptr) {
    when.year = local.tm_year + 1900LL;
    when.month = local.tm_mon + 1;
    when.day = local.tm_mday;
    when.hour = local.tm_hour;
    when.minute = local.tm_min;
    when.second = local.tm_sec;
  } else {
    // A time the calendar cannot break down is centuries outside the range.
    when.year = t < 0 ? 0 : 9999;
  }
  const DosDateTime packed = dos_pack(when);
  stamp.dos_date = packed.date;
  stamp.dos_time = packed.time;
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
  return open_checked(path, O_RDONLY, false, FinalLink::follow);
}

FileHandle file_open_update(const char* path) {
  return open_checked(path, O_RDWR, false, FinalLink::only_trusted);
}

void file_close(FileHandle f) {
  if (f == no_file) return;
  OpenFile* file = open_file(f);
  if (file->at_signal) {
    last_bytes_pipe(-1, false);
    at_signal_file = no_file;
  }
  if (!file->borrowed) close(file->fd);
  delete file;
}

std::int64_t file_read(FileHandle f, void* buf, std::size_t n) {
  if (f == no_file) {
    errno = EBADF;
    return -1;
  }
  if (n > max_transfer) n = max_transfer;
  OpenFile& file = *open_file(f);
  const bool regular = S_ISREG(file.st.st_mode);
  // A short read that reached the file's size was its end: the read after
  // it would only say so again.
  if (regular && file.at_end && newest(file) && n > 0) return 0;
  file.status_fresh = false;
  before_wait(Wait::read);
  for (;;) {
    const ssize_t got = read(file.fd, buf, n);
    if (got < 0 && errno == EINTR) continue;
    if (regular && got > 0) {
      file.offset += static_cast<std::uint64_t>(got);
      file.at_end = static_cast<std::size_t>(got) < n &&
                    file.offset >= static_cast<std::uint64_t>(file.st.st_size);
    }
    return got;
  }
}

std::int64_t file_read_at(FileHandle f, void* buf, std::size_t n, std::uint64_t offset) {
  if (offset > max_offset) return -1;
  if (n > max_transfer) n = max_transfer;
  touched(f);
  before_wait(Wait::read);
  for (;;) {
    const ssize_t got = pread(fd_of(f), buf, n, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool file_seek(FileHandle f, std::uint64_t offset) {
  if (offset > max_offset || f == no_file) return false;
  OpenFile& file = *open_file(f);
  const bool moved = lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) != -1;
  if (moved) file.offset = offset;
  file.at_end = false;
  return moved;
}

bool file_identity(FileHandle f, FileIdentity& id) {
  struct stat st {};
  if (!status_of(f, st)) return false;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modify_sec = modify_time(st).tv_sec;
  id.modify_nsec = modify_time(st).tv_nsec;
  id.change_sec = change_time(st).tv_sec;
  id.change_nsec = change_time(st).tv_nsec;
  return true;
}

bool file_status(FileHandle f, FileIdentity& id) { return file_identity(f, id); }

bool file_stamp(FileHandle f, FileStamp& stamp) {
  stamp = FileStamp{};
  struct stat st {};
  if (!status_of(f, st)) return false;
  stamp.access_sec = access_time(st).tv_sec;
  stamp.access_nsec = access_time(st).tv_nsec;
  stamp.modify_sec = modify_time(st).tv_sec;
  stamp.modify_nsec = modify_time(st).tv_nsec;
  pack_local_time(modify_time(st).tv_sec, stamp);
  return true;
}

bool file_set_stamp(FileHandle f, const FileStamp& stamp) {
  touched(f);
  timespec times[2]{};
  times[0].tv_sec = static_cast<time_t>(stamp.access_sec);
  times[0].tv_nsec = static_cast<long>(stamp.access_nsec);
  times[1].tv_sec = static_cast<time_t>(stamp.modify_sec);
  times[1].tv_nsec = static_cast<long>(stamp.modify_nsec);
  return futimens(fd_of(f), times) == 0;
}

bool file_truncate(FileHandle f, std::uint64_t length) {
  touched(f);
  if (length > max_offset) return false;
  return ftruncate(fd_of(f), static_cast<off_t>(length)) == 0;
}

bool file_exists(const char* path) {
  struct stat st {};
  // A link to nothing is no log yet: the open creates its target, which
  // then gets the header like any new log.
  return path != nullptr && stat(path, &st) == 0;
}

namespace {

// Whether this run writes the header of the log `f`, which it created
// (`made`) or found: only into a regular file that holds nothing, seen so
// under the file's exclusive lock, which is then kept until that first write
// is done. Of several runs that find a log empty at once (just created, or
// left empty by a run that ended before its header), the first to get the
// lock writes the header and the others see it once they get the lock. A
// second at most: a run that holds the lock longer never writes. Where the
// file system has no locks, only the run that created the log writes it.
bool takes_empty_log(FileHandle f, bool made) {
  OpenFile& file = *open_file(f);
  if (!S_ISREG(file.st.st_mode) || file.st.st_size != 0) return false;
  for (int tries = 0; tries < 200; ++tries) {
    if (flock(file.fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat st {};
      file.header_lock = fstat(file.fd, &st) == 0 && st.st_size == 0;
      if (!file.header_lock) flock(file.fd, LOCK_UN);
      return file.header_lock;
    }
    if (errno != EWOULDBLOCK) return made;
    usleep(5000);
  }
  return false;
}

}  // namespace

FileHandle file_open_append(const char* path, bool* created) {
  if (created) *created = false;
  // A character device such as /dev/null is a fine log; a FIFO or socket
  // could block or vanish. It is created exclusively, and opened as it is
  // when it is there already (again when it vanished in between). Read
  // access too, where the log grants it, to see how it ends and to take
  // back a line cut short.
  constexpr int append = O_APPEND | O_CREAT | O_EXCL;
  for (int attempt = 0; attempt < 8; ++attempt) {
    FileHandle f = open_checked(path, O_RDWR | append, true, FinalLink::only_trusted);
    const bool made = f != no_file;
    if (!made) {
      if (errno != EEXIST) return no_file;
      f = open_checked(path, O_RDWR | O_APPEND, true, FinalLink::only_trusted);
      if (f == no_file && errno == EACCES)
        f = open_checked(path, O_WRONLY | O_APPEND, true, FinalLink::only_trusted);
      if (f == no_file && errno == ENOENT) continue;
      if (f == no_file) return no_file;
    }
    if (created) *created = takes_empty_log(f, made);
    return f;
  }
  return no_file;
}

FileHandle file_open_results(const char* path) {
  struct stat st {};
  if (path == nullptr || stat(path, &st) != 0 || !S_ISFIFO(st.st_mode))
    return file_open_append(path);
  // A FIFO, or a pipe named through /dev/fd, is written to as it is, for
  // writing only: it waits for its reader as a shell's redirection does,
  // and a reader that goes away makes a write fail.
  for (;;) {
    const FileHandle f =
        open_checked(path, O_WRONLY | O_APPEND, true, FinalLink::only_trusted, true);
    if (f != no_file || errno != ENXIO) return f;
    const timespec pause{0, 20'000'000};
    nanosleep(&pause, nullptr);
    before_wait(Wait::input);
  }
}

bool file_is_standard_output(const char* path) {
  if (std::strcmp(path, "-") == 0) return true;
  struct stat out {
  }, st{};
  return fstat(STDOUT_FILENO, &out) == 0 && !S_ISCHR(out.st_mode) && stat(path, &st) == 0 &&
         st.st_dev == out.st_dev && st.st_ino == out.st_ino;
}

FileHandle file_open_standard_output() {
  const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return no_file;
  }
  return handle_of(fd, st);
}

namespace {

// After a write to the end of `fd` that the system cut short, the `n` bytes
// of `data` it took are removed again while they are still the file's last
// bytes, so that no half line is left for the next writer to continue.
void take_back(int fd, const char* data, std::size_t n) {
  struct stat st {};
  const int flags = fcntl(fd, F_GETFL);
  if (n == 0 || flags < 0 || (flags & O_APPEND) == 0 || fstat(fd, &st) != 0 ||
      !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < n)
    return;
  const off_t from = st.st_size - static_cast<off_t>(n);
  std::string tail(n, '\0');
  if (pread(fd, tail.data(), n, from) == static_cast<ssize_t>(n) &&
      tail.compare(0, n, data, n) == 0 && ftruncate(fd, from) != 0) {
    // Nothing more can be done: the caller reports the failed write.
  }
}

}  // namespace

bool file_write(FileHandle f, const void* data, std::size_t n) {
  touched(f);
  const char* const bytes = static_cast<const char*>(data);
  if (f != no_file && open_file(f)->at_signal) return last_bytes_write(bytes, n);
  const std::size_t done = write_all(fd_of(f), bytes, n);
  if (done < n) {
    take_back(fd_of(f), bytes, done);
    return false;
  }
  if (f != no_file && open_file(f)->header_lock) {
    flock(fd_of(f), LOCK_UN);
    open_file(f)->header_lock = false;
  }
  return true;
}

std::size_t file_whole_write_size(FileHandle f) {
  struct stat st {};
  // A regular file or a terminal wakes no reader for each write.
  const int fd = fd_of(f);
  if (fd < 0 || fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return 0;
  return PIPE_BUF;
}

void file_write_at_signal(FileHandle f) {
  if (at_signal_file != no_file) open_file(at_signal_file)->at_signal = false;
  at_signal_file = f;
  if (f == no_file) {
    last_bytes_pipe(-1, false);
    return;
  }
  OpenFile& file = *open_file(f);
  file.at_signal = true;
  last_bytes_pipe(file.fd, S_ISSOCK(file.st.st_mode));
}

void file_last_bytes(const char* data, std::size_t n) { last_bytes_set(data, n); }

FileHandle file_open_list(const char* path) {
  int fd = STDIN_FILENO;
  if (std::strcmp(path, "-") != 0) {
    // Not blocking: the open of a FIFO would otherwise wait for its writer
    // where the interrupt key cannot reach it; the reads wait with poll.
    fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return no_file;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    if (fd != STDIN_FILENO) close(fd);
    return no_file;
  }
  const FileHandle f = handle_of(fd, st);
  open_file(f)->borrowed = fd == STDIN_FILENO;
  return f;
}

std::int64_t file_read_waiting(FileHandle f, void* buf, std::size_t n, bool wait) {
  if (f == no_file) {
    errno = EBADF;
    return -1;
  }
  OpenFile& file = *open_file(f);
  file.status_fresh = false;
  if (n > max_transfer) n = max_transfer;
  // A pipe, a FIFO or a terminal is waited for with poll: a FIFO that no
  // writer has opened yet is no end then. The wait is a safe point for the
  // interrupt key; a press that came just before poll began is seen when it
  // next looks.
  const bool polled = !S_ISREG(file.st.st_mode);
  for (;;) {
    if (polled) {
      if (wait) before_wait(Wait::input);
      pollfd p{file.fd, POLLIN, 0};
      const int ready = poll(&p, 1, wait ? 250 : 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return -1;
      if (ready == 0 && wait) continue;
      if (ready == 0) return file_would_wait;
    }
    const ssize_t got = read(file.fd, buf, n);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait) return file_would_wait;
      continue;
    }
    return -1;
  }
}
