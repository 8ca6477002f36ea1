// The plain Win32 loop a batch run is measured against (bench/windows_batch.sh):
// the files a search of PATTERN finds, each opened with every sharing flag,
// read to its end in blocks of the program's stream size, and closed. The
// same calls the program makes for the bytes, and nothing else.
//
//   win32_read_loop.exe PATTERN      (e.g. Z:\data\collection\*.gif)
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: win32_read_loop PATTERN\n");
    return 2;
  }
  const std::wstring pattern = argv[1];
  const std::size_t slash = pattern.find_last_of(L"\\/");
  const std::wstring dir = slash == std::wstring::npos ? L"" : pattern.substr(0, slash + 1);
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return 1;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(entry.cFileName);
  } while (FindNextFileW(search, &entry));
  FindClose(search);

  std::vector<char> block(256 * 1024);
  unsigned long long bytes = 0;
  for (const std::wstring& name : names) {
    HANDLE f = CreateFileW((dir + name).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD got = 0;
    while (ReadFile(f, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) && got > 0)
      bytes += got;
    CloseHandle(f);
  }
  std::printf("%zu files, %llu bytes\n", names.size(), bytes);
  return 0;
}
