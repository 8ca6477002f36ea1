#include "platform/name_list.h"

#include <windows.h>

#include <cstring>

// A handle is the system's; standard input stays open when the list ends.
namespace {

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

namespace name_list_system {

std::intptr_t open(const char* path) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (std::strcmp(path, "-") == 0) {
    h = GetStdHandle(STD_INPUT_HANDLE);
    if (h == nullptr) h = INVALID_HANDLE_VALUE;
  } else {
    h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(h);
}

void close(std::intptr_t handle) {
  if (handle_of(handle) != GetStdHandle(STD_INPUT_HANDLE)) CloseHandle(handle_of(handle));
}

std::int64_t read(std::intptr_t handle, char* buf, std::size_t n, bool wait) {
  HANDLE h = handle_of(handle);
  // A pipe is read without waiting only for what is in it already; a file
  // is always ready.
  if (!wait && GetFileType(h) == FILE_TYPE_PIPE) {
    DWORD available = 0;
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    if (available == 0) return would_wait;
    if (n > available) n = available;
  } else if (!wait && GetFileType(h) != FILE_TYPE_DISK) {
    return would_wait;
  }
  const DWORD ask = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(h, buf, ask, &got, nullptr))
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  return got;
}

}  // namespace name_list_system
