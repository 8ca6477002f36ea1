#include "platform/wide_path_win32.h"

#include <windows.h>

#include <vector>

std::wstring wide_of(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > 0x7FFFFFFF) return {};
  const int bytes = static_cast<int>(utf8.size());
  const int chars = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, nullptr, 0);
  if (chars <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(chars), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, wide.data(), chars);
  return wide;
}

std::string utf8_of(std::wstring_view wide) {
  if (wide.empty() || wide.size() > 0x7FFFFFFF) return {};
  const int chars = static_cast<int>(wide.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), chars, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), chars, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool has_prefix(std::wstring_view w, std::wstring_view prefix) {
  return w.size() >= prefix.size() && w.substr(0, prefix.size()) == prefix;
}

// A path the system gives (a current directory) as the root to build on:
// with "\\?\" (a share's as "\\?\UNC\"), without a final '\'.
std::wstring verbatim_root(std::wstring path) {
  while (path.size() > 1 && is_separator(path.back())) path.pop_back();
  if (has_prefix(path, L"\\\\?\\")) return path;
  if (has_prefix(path, L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

std::wstring current_directory() {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return {};
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(n + 1);
  }
}

// The current directory of drive `letter` ("X:" alone names it).
std::wstring drive_directory(wchar_t letter) {
  const wchar_t drive[] = {letter, L':', L'\0'};
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetFullPathNameW(drive, static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return std::wstring(drive) + L"\\";
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(n + 1);
  }
}

// Where the names of `w` begin behind its root, and that root.
std::size_t split_root(const std::wstring& w, std::wstring& root) {
  if (w.size() >= 2 && is_separator(w[0]) && is_separator(w[1])) {
    // \\server\share: both names are the root.
    std::size_t at = 2, names = 0;
    while (at < w.size() && names < 2) {
      while (at < w.size() && !is_separator(w[at])) ++at;
      ++names;
      if (names < 2 && at < w.size()) ++at;
    }
    std::wstring share = w.substr(2, at - 2);
    for (wchar_t& c : share)
      if (c == L'/') c = L'\\';
    root = L"\\\\?\\UNC\\" + share;
    return at;
  }
  if (w.size() >= 2 && is_letter(w[0]) && w[1] == L':') {
    if (w.size() >= 3 && is_separator(w[2])) {
      root = L"\\\\?\\" + w.substr(0, 2);
      return 2;
    }
    root = verbatim_root(drive_directory(w[0]));
    return 2;
  }
  const std::wstring here = verbatim_root(current_directory());
  if (!w.empty() && is_separator(w[0])) {
    // The root of the current directory's drive or share.
    const std::size_t drive = has_prefix(here, L"\\\\?\\UNC\\") ? std::wstring::npos : 6;
    if (drive != std::wstring::npos) {
      root = here.substr(0, drive);
    } else {
      std::size_t at = 8;  // past "\\?\UNC\", then the server and the share
      for (int names = 0; names < 2 && at < here.size(); ++names) {
        while (at < here.size() && here[at] != L'\\') ++at;
        if (names < 1 && at < here.size()) ++at;
      }
      root = here.substr(0, at);
    }
    return 0;
  }
  root = here;
  return 0;
}

}  // namespace

std::wstring wide_full_path(std::string_view path) {
  const std::wstring w = wide_of(path);
  if (w.empty()) return {};
  if (has_prefix(w, L"\\\\?\\")) return w;
  std::wstring full;
  std::size_t at = split_root(w, full);
  const std::size_t root_length = full.size();
  while (at < w.size()) {
    while (at < w.size() && is_separator(w[at])) ++at;
    const std::size_t begin = at;
    while (at < w.size() && !is_separator(w[at])) ++at;
    const std::wstring_view name(w.data() + begin, at - begin);
    if (name.empty() || name == L".") continue;
    if (name == L"..") {
      const std::size_t last = full.rfind(L'\\');
      if (last != std::wstring::npos && last >= root_length) full.erase(last);
      continue;
    }
    full += L'\\';
    full += name;
  }
  if (full.size() == root_length) full += L'\\';  // the root itself
  return full;
}

bool is_device_name(std::string_view path) {
  std::size_t begin = path.find_last_of("\\/:");
  begin = begin == std::string_view::npos ? 0 : begin + 1;
  std::string_view name = path.substr(begin);
  // The system reads "aux.gif", "CON " and "nul.txt." as the device.
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string base;
  for (char c : name) base += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$")
    return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}
