#include "platform/file_handle.hpp"

#include <windows.h>

namespace sf::platform {

void FileHandle::reset() {
  // Some APIs report "no handle" as null rather than INVALID_HANDLE_VALUE.
  if (h_ != invalid_handle && h_ != nullptr) ::CloseHandle(h_);
  h_ = invalid_handle;
}

}  // namespace sf::platform
