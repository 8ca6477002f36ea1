// The files the program writes to: the file a cut opens for update, the log
// and the results file, standard output as the results; and the writes to
// them. The rules are POSIX's, by Windows' own means: a link (a reparse
// point) is written through only when it belongs to the user, to the
// Administrators or to SYSTEM; a cut never touches a read-only file or one
// another process holds a lock on; runs that share a log or a results file
// take turns under a byte-range lock, so that lines stay whole and only one
// run writes the header; a write that fails takes its part back.
#include "platform/file.h"

#include <windows.h>

// After windows.h, which they build on.
#include <aclapi.h>
#include <winioctl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/file_status_win32.h"
#include "platform/wide_path_win32.h"

namespace {

HANDLE handle_of(FileHandle f) { return reinterpret_cast<HANDLE>(f); }
// INVALID_HANDLE_VALUE is -1, so it reads as no_file.
FileHandle file_of(HANDLE h) { return reinterpret_cast<FileHandle>(h); }

constexpr DWORD max_transfer = DWORD{1} << 30;
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A name as the system's wide calls take it: exactly the entry named
// (platform/wide_path_win32.h).
std::wstring wide_name(const char* path) { return wide_full_path(path); }

// ------------------------------------------------------------- the links

// The owner the program trusts a link of: the user running it, the
// Administrators (who own what an elevated administrator makes) or SYSTEM.
bool trusted_owner(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &sd) != ERROR_SUCCESS)
    return false;
  bool trusted = owner != nullptr && (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                      IsWellKnownSid(owner, WinLocalSystemSid));
  HANDLE token = nullptr;
  if (!trusted && owner != nullptr && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
      trusted = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != 0;
    CloseHandle(token);
  }
  LocalFree(sd);
  return trusted;
}

// The reparse data of a symbolic link or a junction, as the system gives it.
struct LinkData {
  DWORD tag;
  WORD data_length, reserved;
  WORD substitute_offset, substitute_length, print_offset, print_length;
};
constexpr ULONG relative_link = 1;  // SYMLINK_FLAG_RELATIVE

// The path the link open as `link` (opened as itself) points to, in the
// form the wide calls take, relative ones behind the directory of `path`.
bool link_target(HANDLE link, const std::wstring& path, std::wstring& target) {
  alignas(DWORD) unsigned char buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD got = 0;
  if (!DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer, &got,
                       nullptr) ||
      got < sizeof(LinkData))
    return false;
  LinkData data;
  std::memcpy(&data, buffer, sizeof data);
  std::size_t names = sizeof data;
  ULONG flags = 0;
  if (data.tag == IO_REPARSE_TAG_SYMLINK) {
    if (got < names + sizeof flags) return false;
    std::memcpy(&flags, buffer + names, sizeof flags);
    names += sizeof flags;
  } else if (data.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return false;
  }
  if (names + data.substitute_offset + data.substitute_length > got) return false;
  target.assign(data.substitute_length / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), buffer + names + data.substitute_offset, data.substitute_length);
  if (target.empty()) return false;
  if (target.starts_with(L"\\??\\")) {
    target[1] = L'\\';  // the object manager's name as a Win32 one: \\?\...
  } else if ((flags & relative_link) != 0) {
    // Behind the link's directory, with its "." and ".." resolved as the
    // system would: a "\\?\" path is taken as it stands, so the prefix is
    // taken off first.
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return false;
    std::wstring joined = path.substr(0, slash + 1) + target;
    if (joined.starts_with(L"\\\\?\\UNC\\"))
      joined.replace(0, 8, L"\\\\");
    else if (joined.starts_with(L"\\\\?\\"))
      joined.erase(0, 4);
    target = wide_full_path(utf8_of(joined));
  }
  return true;
}

// As many links as the system follows in one path.
constexpr int max_links = 31;

enum class Create { never, when_missing };

// Opens `path` for `access`, creating it first when asked (exclusively, so
// that this run knows it made it: `made`), following a final link only when
// it is trusted, and the link's own target under the same rule. The opens
// that may find a file name it without following it, so that a link put
// there meanwhile is found, never gone through. INVALID_HANDLE_VALUE with
// the last error on failure (ERROR_ACCESS_DENIED: a link refused).
HANDLE open_for_writing(const std::wstring& path, DWORD access, DWORD share, Create create,
                        bool& made, int links_left = max_links) {
  made = false;
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (create == Create::when_missing && attempt >= 2) {
      // The name is there to create but not to open: a link to nothing
      // where the system shows no links (Wine), which it follows.
      HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      made = h != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
      return h;
    }
    if (create == Create::when_missing) {
      HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        made = true;
        return h;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return h;
    }
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD refused = ERROR_SUCCESS;  // why the open above failed
    if (h == INVALID_HANDLE_VALUE) {
      refused = GetLastError();
      if (create == Create::when_missing && refused == ERROR_FILE_NOT_FOUND) continue;  // gone
      if (refused != ERROR_ACCESS_DENIED && refused != ERROR_SHARING_VIOLATION) return h;
      // Perhaps a link the user may not open as itself: looked at below.
    } else {
      FILE_ATTRIBUTE_TAG_INFO tag{};
      if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
      }
      if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return h;
      CloseHandle(h);
      if (!IsReparseTagNameSurrogate(tag.ReparseTag)) {
        // Not a link but a file a filter serves (a cloud or a deduplicated
        // one): the file itself is opened through it.
        return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      }
    }
    // The link itself, held while its owner is tested and its target read,
    // so that both are of the same link.
    HANDLE link = CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, share_all, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (link == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) continue;
      return link;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool is_link =
        GetFileInformationByHandleEx(link, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        IsReparseTagNameSurrogate(tag.ReparseTag);
    if (!is_link) {
      CloseHandle(link);
      if (refused != ERROR_SUCCESS) {
        // The file itself refused the open.
        SetLastError(refused);
        return INVALID_HANDLE_VALUE;
      }
      continue;  // the link was replaced meanwhile
    }
    std::wstring target;
    const bool followed = trusted_owner(link) && link_target(link, path, target);
    CloseHandle(link);
    if (!followed || links_left == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    return open_for_writing(target, access, share, create, made, links_left - 1);
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

// ------------------------------------------------- the shared outputs

// The byte the runs sharing a log or a results file lock around the header
// test and each write: past any real end, so that readers of the file are
// never kept out.
constexpr DWORD turn_offset_high = 0x7FFFFFFF, turn_offset_low = 0xFFFFFFF0;

bool take_turn(HANDLE h) {
  OVERLAPPED at{};
  at.Offset = turn_offset_low;
  at.OffsetHigh = turn_offset_high;
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}

void end_turn(HANDLE h) {
  OVERLAPPED at{};
  at.Offset = turn_offset_low;
  at.OffsetHigh = turn_offset_high;
  UnlockFileEx(h, 0, 1, 0, &at);
}

// The log and results files open: those on a disk take turns; a new log's
// turn is held from its header test until its first write (the header) is
// done. A run has two at most, and their handles are the process's own.
struct SharedOutput {
  HANDLE h = INVALID_HANDLE_VALUE;
  bool turns = false;    // the file takes byte-range locks
  bool holding = false;  // the turn is held until the next write
};
SharedOutput outputs[4];

SharedOutput* output_of(HANDLE h) {
  for (SharedOutput& o : outputs)
    if (o.h == h && h != INVALID_HANDLE_VALUE) return &o;
  return nullptr;
}

SharedOutput* add_output(HANDLE h) {
  for (SharedOutput& o : outputs)
    if (o.h == INVALID_HANDLE_VALUE) {
      o = SharedOutput{};
      o.h = h;
      return &o;
    }
  return nullptr;
}

std::uint64_t size_of(HANDLE h, bool& known) {
  LARGE_INTEGER size{};
  known = GetFileSizeEx(h, &size) != 0;
  return known ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

// Writes all of `data` at the handle's position, retrying short writes;
// the bytes that did land.
std::size_t write_all(HANDLE h, const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const std::size_t left = n - done;
    const DWORD chunk = left > max_transfer ? max_transfer : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!WriteFile(h, data + done, chunk, &wrote, nullptr) || wrote == 0) break;
    done += wrote;
  }
  return done;
}

// After a write of the `size` bytes of `data` at `from` that failed, the
// part that landed is removed again while it is still the file's last
// bytes, so that no half line is left for the next writer to continue.
void take_back(HANDLE h, std::uint64_t from, const char* data, std::size_t size) {
  bool known = false;
  const std::uint64_t end = size_of(h, known);
  if (!known || end <= from || end - from > size || end - from > max_transfer) return;
  const DWORD n = static_cast<DWORD>(end - from);
  std::string landed(n, '\0');
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(from >> 32);
  DWORD got = 0;
  if (!ReadFile(h, landed.data(), n, &got, &at) || got != n || landed.compare(0, n, data, n) != 0)
    return;
  FILE_END_OF_FILE_INFO eof{};
  eof.EndOfFile.QuadPart = static_cast<LONGLONG>(from);
  SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof);
}

// A write to a shared output, in its turn: at the end as it is then, and
// taken back when it fails.
bool write_in_turn(SharedOutput& o, const char* data, std::size_t n) {
  const bool turn = o.holding || (o.turns && take_turn(o.h));
  o.holding = false;
  LARGE_INTEGER zero{}, end{};
  const bool at_end = SetFilePointerEx(o.h, zero, &end, FILE_END) != 0;
  const std::size_t done = write_all(o.h, data, n);
  if (done < n && at_end) take_back(o.h, static_cast<std::uint64_t>(end.QuadPart), data, n);
  if (turn) end_turn(o.h);
  return done == n;
}

// Opens the log or the results file: a disk file (or a character device
// such as NUL), created exclusively when it is not there. `created`, when
// given, tells whether this run writes its header: it found the file empty
// in its turn, which it then holds until that first write.
FileHandle open_shared_output(const char* path, bool* created) {
  if (created) *created = false;
  if (path == nullptr || *path == '\0') return no_file;
  const std::wstring name = wide_name(path);
  // Reading too where the file allows, to see how it ends; writing its data
  // (not only appending) to take a failed write back.
  const DWORD accesses[] = {GENERIC_READ | GENERIC_WRITE, GENERIC_WRITE,
                            FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE};
  HANDLE h = INVALID_HANDLE_VALUE;
  bool made = false;
  for (const DWORD access : accesses) {
    h = open_for_writing(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, Create::when_missing,
                         made);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  if (h == INVALID_HANDLE_VALUE) return no_file;
  // A pipe could block or vanish.
  const DWORD type = GetFileType(h);
  SharedOutput* o = type == FILE_TYPE_DISK || type == FILE_TYPE_CHAR ? add_output(h) : nullptr;
  if (o == nullptr) {
    CloseHandle(h);
    return no_file;
  }
  if (type == FILE_TYPE_DISK) {
    o->turns = take_turn(h);
    bool known = false;
    const bool empty = size_of(h, known) == 0 && known;
    if (created) *created = o->turns ? empty : made && empty;
    o->holding = o->turns && created && *created;
    if (o->turns && !o->holding) end_turn(h);
  }
  return file_of(h);
}

}  // namespace

FileHandle file_open_update(const char* path) {
  if (path == nullptr || *path == '\0') return no_file;
  bool made = false;
  HANDLE h = open_for_writing(wide_name(path), GENERIC_READ | GENERIC_WRITE, share_all,
                              Create::never, made);
  if (h == INVALID_HANDLE_VALUE) return no_file;
  // Only a file on a disk, not marked read-only (whatever the account may
  // do to it), and that no other process holds a lock on: that lock is
  // taken over the whole file, at once or not at all, and kept until the
  // close.
  BY_HANDLE_FILE_INFORMATION info{};
  OVERLAPPED whole{};
  const bool cuttable =
      GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0 &&
      LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                 &whole);
  if (!cuttable) {
    CloseHandle(h);
    return no_file;
  }
  // The handle may be one a closed read had: what that open learnt is not this one's.
  forget_opened_status(h);
  return file_of(h);
}

void file_close(FileHandle f) {
  if (f == no_file) return;
  HANDLE h = handle_of(f);
  // Standard input, a list's, stays open.
  if (h == GetStdHandle(STD_INPUT_HANDLE)) return;
  forget_opened_status(h);
  if (SharedOutput* o = output_of(h)) {
    if (o->holding) end_turn(h);
    *o = SharedOutput{};
  }
  CloseHandle(h);
}

FileHandle file_open_append(const char* path, bool* created) {
  return open_shared_output(path, created);
}

// A pipe is no results file here, as it is no log.
FileHandle file_open_results(const char* path) { return open_shared_output(path, nullptr); }

namespace {

// What tells one file from another: its volume and its id there (the older
// query where the newer one is not known).
struct FileId {
  FILE_ID_INFO id{};
  bool operator==(const FileId& o) const {
    return id.VolumeSerialNumber == o.id.VolumeSerialNumber &&
           std::memcmp(&id.FileId, &o.id.FileId, sizeof id.FileId) == 0;
  }
};

bool file_id_of(HANDLE h, FileId& id) {
  if (GetFileInformationByHandleEx(h, FileIdInfo, &id.id, sizeof id.id)) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  id = FileId{};
  id.id.VolumeSerialNumber = info.dwVolumeSerialNumber;
  const std::uint64_t index =
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  std::memcpy(&id.id.FileId, &index, sizeof index);
  return true;
}

}  // namespace

bool file_is_standard_output(const char* path) {
  if (std::strcmp(path, "-") == 0) return true;
  // Only a file on a disk can be written over: a console, NUL or a pipe
  // loses nothing to a file of its own.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK)
    return false;
  FileId written, named;
  if (!file_id_of(out, written)) return false;
  const std::wstring name = wide_name(path);
  if (name.empty()) return false;
  HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Where standard output's volume cannot be told (Wine's, of a handle
  // that may only write), its id and size must agree.
  bool same = file_id_of(h, named) && named == written;
  if (!same && written.id.VolumeSerialNumber == 0 &&
      std::memcmp(&named.id.FileId, &written.id.FileId, sizeof named.id.FileId) == 0) {
    bool known = false, also = false;
    same = size_of(out, known) == size_of(h, also) && known && also;
  }
  CloseHandle(h);
  return same;
}

FileHandle file_open_standard_output() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), h = INVALID_HANDLE_VALUE;
  if (out == nullptr || out == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &h, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return no_file;
  return file_of(h);
}

bool file_write(FileHandle f, const void* data, std::size_t n) {
  forget_opened_status(handle_of(f));
  const char* bytes = static_cast<const char*>(data);
  if (SharedOutput* o = output_of(handle_of(f))) return write_in_turn(*o, bytes, n);
  return write_all(handle_of(f), bytes, n) == n;
}
