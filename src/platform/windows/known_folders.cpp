/*
 * Resolves the user's folders and the temporary folder through the Windows shell and kernel APIs,
 * falling back to the standard library for the temporary folder.
 */
#include "platform/known_folders.hpp"

#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace sf::platform {

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  const KNOWNFOLDERID* id = nullptr;
  switch (folder) {
    case KnownFolder::Profile:
      id = &FOLDERID_Profile;
      break;
    case KnownFolder::RoamingAppData:
      id = &FOLDERID_RoamingAppData;
      break;
    case KnownFolder::LocalAppData:
      id = &FOLDERID_LocalAppData;
      break;
  }
  // An enumerator outside the switch leaves no id.
  if (id == nullptr) return std::nullopt;
  PWSTR path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(*id, KF_FLAG_DEFAULT, nullptr, &path);
  // The buffer must be freed even when the call fails.
  std::optional<std::filesystem::path> result;
  if (SUCCEEDED(hr) && path != nullptr) result.emplace(path);
  ::CoTaskMemFree(path);
  return result;
}

std::filesystem::path temp_dir() {
  // GetTempPath2W (Windows 11, recent Windows 10 updates) gives SYSTEM processes a private
  // folder; older systems only have GetTempPathW.
  using GetTempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  // Resolved once, on the first call; GetTempPathW is the fallback when kernel32 lacks
  // GetTempPath2W.
  static const GetTempPathFn get_temp_path = [] {
    if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
      if (FARPROC proc = ::GetProcAddress(kernel, "GetTempPath2W"))
        return reinterpret_cast<GetTempPathFn>(reinterpret_cast<void (*)()>(proc));
    }
    return static_cast<GetTempPathFn>(&::GetTempPathW);
  }();
  std::wstring buf(MAX_PATH + 2, L'\0');
  DWORD n = get_temp_path(static_cast<DWORD>(buf.size()), buf.data());
  // A result larger than the buffer is the size needed, terminator included, so the buffer grows
  // and the call is repeated once.
  if (n > buf.size()) {
    buf.resize(n);
    n = get_temp_path(static_cast<DWORD>(buf.size()), buf.data());
  }
  if (n == 0 || n > buf.size()) return std::filesystem::temp_directory_path();
  // On success the count excludes the terminator, so this trims the string to the path itself.
  buf.resize(n);
  return std::filesystem::path(std::move(buf));
}

}  // namespace sf::platform
