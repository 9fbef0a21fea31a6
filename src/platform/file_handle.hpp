/*
 * Holds one native handle that can only be moved, never copied. invalid_handle marks a handle that
 * is empty: -1 as a descriptor, or the pointer value -1 on Windows.
 */
#pragma once
// An owned operating-system file handle (a descriptor on POSIX, a HANDLE on Windows).
#include <utility>

namespace sf::platform {

#ifdef _WIN32
using native_handle_t = void*;
inline native_handle_t const invalid_handle = reinterpret_cast<void*>(-1);
#else
using native_handle_t = int;
inline constexpr native_handle_t invalid_handle = -1;
#endif

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(native_handle_t h) : h_(h) {}
  // Leaves the source holding invalid_handle, so exactly one object keeps the handle.
  FileHandle(FileHandle&& o) noexcept : h_(std::exchange(o.h_, invalid_handle)) {}
  FileHandle& operator=(FileHandle&& o) noexcept {
    // A self-move would otherwise reset its own handle before taking it back.
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, invalid_handle);
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }

  native_handle_t get() const { return h_; }
  bool valid() const { return h_ != invalid_handle; }
  // Gives up ownership without reset; the caller then answers for the handle.
  native_handle_t release() { return std::exchange(h_, invalid_handle); }
  void reset();

 private:
  native_handle_t h_ = invalid_handle;
};

}  // namespace sf::platform
