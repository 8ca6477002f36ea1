#include "platform/file.h"

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>

#include "platform/dos_time.h"
#include "platform/file_status_win32.h"
#include "platform/wide_path_win32.h"

namespace {

HANDLE handle_of(FileHandle f) { return reinterpret_cast<HANDLE>(f); }
// INVALID_HANDLE_VALUE is -1, so it reads as no_file.
FileHandle file_of(HANDLE h) { return reinterpret_cast<FileHandle>(h); }

// One read or write moves at most this much, well inside a DWORD.
constexpr DWORD max_transfer = DWORD{1} << 30;

// Others may read, write and delete the file meanwhile, as with the C
// runtime's fopen.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What one query right after the open told of the file (its kind, size
// and times), kept for file_stamp and file_status until anything else is
// done with the handle, so that a file that is only read costs one query.
// Per thread: the jobs of a batch open files side by side.
struct Opened {
  HANDLE h = INVALID_HANDLE_VALUE;
  FILE_NETWORK_OPEN_INFORMATION info{};
};
thread_local Opened last_opened;

void touched(HANDLE h) { forget_opened_status(h); }

bool query_status(HANDLE h, FILE_NETWORK_OPEN_INFORMATION& info) {
  if (last_opened.h == h) {
    info = last_opened.info;
    return true;
  }
  IO_STATUS_BLOCK io{};
  return NT_SUCCESS(NtQueryInformationFile(h, &io, &info, sizeof info, FileNetworkOpenInformation));
}

// Opens an existing file by exactly its name (platform/wide_path_win32.h);
// keeps it only when it is a file on a disk (a device such as CON or a pipe
// would block or lie about its size): only those have this information.
// GetFileType would tell as well, but Wine reads the file's first bytes for
// it, which moves the access time that a cut must give back.
FileHandle open_disk_file(const char* path, DWORD access) {
  if (path == nullptr || *path == '\0') return no_file;
  HANDLE h = CreateFileW(wide_full_path(path).c_str(), access, share_all, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return no_file;
  touched(last_opened.h);
  FILE_NETWORK_OPEN_INFORMATION info{};
  if (!query_status(h, info) || (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(h);
    return no_file;
  }
  last_opened.h = h;
  last_opened.info = info;
  return file_of(h);
}

std::uint64_t ticks_of(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

FILETIME filetime_of(std::uint64_t ticks) {
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return t;
}

// FILETIME counts 100 ns ticks; the stamp keeps them as seconds and
// nanoseconds so that a cut gives them back exactly.
constexpr std::uint64_t ticks_per_second = 10000000;

void split_ticks(std::uint64_t ticks, std::int64_t& sec, std::int64_t& nsec) {
  sec = static_cast<std::int64_t>(ticks / ticks_per_second);
  nsec = static_cast<std::int64_t>(ticks % ticks_per_second) * 100;
}

std::uint64_t join_ticks(std::int64_t sec, std::int64_t nsec) {
  return static_cast<std::uint64_t>(sec) * ticks_per_second +
         static_cast<std::uint64_t>(nsec / 100);
}

// The packed local date and time of the last write, with the daylight
// saving rule of that day, held to what a packed date can say.
void pack_local_time(const FILETIME& written, FileStamp& stamp) {
  // The zone in force, as a null zone means, asked once: Wine looks it up
  // in the registry at every call.
  static const TIME_ZONE_INFORMATION zone = [] {
    TIME_ZONE_INFORMATION z{};
    GetTimeZoneInformation(&z);
    return z;
  }();
  SYSTEMTIME utc{}, local{};
  const bool known =
      FileTimeToSystemTime(&written, &utc) && SystemTimeToTzSpecificLocalTime(&zone, &utc, &local);
  if (!known) return;  // stays 1980-01-01 00:00:00
  CalendarTime when;
  when.year = local.wYear;
  when.month = local.wMonth;
  when.day = local.wDay;
  when.hour = local.wHour;
  when.minute = local.wMinute;
  when.second = local.wSecond;
  const DosDateTime packed = dos_pack(when);
  stamp.dos_date = packed.date;
  stamp.dos_time = packed.time;
}

bool is_normal_file(DWORD attributes) {
  constexpr DWORD excluded =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  return (attributes & excluded) == 0;
}

}  // namespace

void forget_opened_status(void* handle) {
  if (last_opened.h == handle) last_opened.h = INVALID_HANDLE_VALUE;
}

FileHandle file_open_read(const char* path) { return open_disk_file(path, GENERIC_READ); }

std::int64_t file_read(FileHandle f, void* buf, std::size_t n) {
  touched(handle_of(f));
  const DWORD want = n > max_transfer ? max_transfer : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(handle_of(f), buf, want, &got, nullptr)) return -1;
  return got;
}

std::int64_t file_read_at(FileHandle f, void* buf, std::size_t n, std::uint64_t offset) {
  touched(handle_of(f));
  // A positioned read on a synchronous handle moves its file pointer: put
  // it back where the sequential reader left it.
  LARGE_INTEGER zero{}, here{};
  if (!SetFilePointerEx(handle_of(f), zero, &here, FILE_CURRENT)) return -1;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD want = n > max_transfer ? max_transfer : static_cast<DWORD>(n);
  DWORD got = 0;
  const BOOL ok = ReadFile(handle_of(f), buf, want, &got, &at);
  const bool at_end = !ok && GetLastError() == ERROR_HANDLE_EOF;
  SetFilePointerEx(handle_of(f), here, nullptr, FILE_BEGIN);
  if (!ok && !at_end) return -1;
  return ok ? got : 0;
}

bool file_seek(FileHandle f, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  touched(handle_of(f));
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle_of(f), to, nullptr, FILE_BEGIN) != 0;
}

bool file_status(FileHandle f, FileIdentity& id) {
  FILE_NETWORK_OPEN_INFORMATION info{};
  if (!query_status(handle_of(f), info)) return false;
  id = FileIdentity{};
  id.size = static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
  split_ticks(static_cast<std::uint64_t>(info.LastWriteTime.QuadPart), id.modify_sec,
              id.modify_nsec);
  split_ticks(static_cast<std::uint64_t>(info.ChangeTime.QuadPart), id.change_sec, id.change_nsec);
  return true;
}

// The volume and the file's index are a query of their own (and under Wine
// a slow one): only a cut and the comparison with the run's own files ask.
bool file_identity(FileHandle f, FileIdentity& id) {
  if (!file_status(f, id)) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_of(f), &info)) return false;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool file_stamp(FileHandle f, FileStamp& stamp) {
  stamp = FileStamp{};
  FILE_NETWORK_OPEN_INFORMATION info{};
  if (!query_status(handle_of(f), info)) return false;
  const auto filetime = [](const LARGE_INTEGER& t) {
    return filetime_of(static_cast<std::uint64_t>(t.QuadPart));
  };
  split_ticks(ticks_of(filetime(info.LastAccessTime)), stamp.access_sec, stamp.access_nsec);
  split_ticks(ticks_of(filetime(info.LastWriteTime)), stamp.modify_sec, stamp.modify_nsec);
  pack_local_time(filetime(info.LastWriteTime), stamp);
  return true;
}

bool file_set_stamp(FileHandle f, const FileStamp& stamp) {
  touched(handle_of(f));
  const FILETIME accessed = filetime_of(join_ticks(stamp.access_sec, stamp.access_nsec));
  const FILETIME written = filetime_of(join_ticks(stamp.modify_sec, stamp.modify_nsec));
  return SetFileTime(handle_of(f), nullptr, &accessed, &written) != 0;
}

bool file_truncate(FileHandle f, std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(INT64_MAX)) return false;
  touched(handle_of(f));
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  return SetFileInformationByHandle(handle_of(f), FileEndOfFileInfo, &end, sizeof end) != 0;
}

// The log counts as existing when the search for normal files finds it:
// a hidden or system file of that name is taken as a new log and gets the
// header.
bool file_exists(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW(wide_full_path(path).c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    found = is_normal_file(entry.dwFileAttributes);
  } while (!found && FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

// Every write goes at once, and a signal ends nothing half written.
std::size_t file_whole_write_size(FileHandle) { return 0; }
void file_write_at_signal(FileHandle) {}
void file_last_bytes(const char*, std::size_t) {}

FileHandle file_open_list(const char* path) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (std::strcmp(path, "-") == 0) {
    h = GetStdHandle(STD_INPUT_HANDLE);
    if (h == nullptr) h = INVALID_HANDLE_VALUE;
  } else {
    h = CreateFileW(wide_full_path(path).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return h == INVALID_HANDLE_VALUE ? no_file : file_of(h);
}

std::int64_t file_read_waiting(FileHandle f, void* buf, std::size_t n, bool wait) {
  HANDLE h = handle_of(f);
  // A pipe is read without waiting only for what is in it already; a file
  // is always ready. A pipe that cannot be peeked at (one another program
  // made) is left to the read that waits: only its end or error counts.
  if (!wait && GetFileType(h) == FILE_TYPE_PIPE) {
    DWORD available = 0;
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : file_would_wait;
    if (available == 0) return file_would_wait;
    if (n > available) n = available;
  } else if (!wait && GetFileType(h) != FILE_TYPE_DISK) {
    return file_would_wait;
  }
  const DWORD ask = n > max_transfer ? max_transfer : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(h, buf, ask, &got, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  return got;
}
