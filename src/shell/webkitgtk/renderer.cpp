/*
 * Asks EGL, on a thread of its own, whether every GL device it lists is Mesa's software one, and
 * hands the answer back as a future.
 */
#include "renderer.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <array>
#include <string_view>
#include <system_error>

namespace sf::shell {
namespace {

bool ask_egl() {
  const auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  const auto query_string =
      reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || query_string == nullptr) return false;
  // At most 16 devices are looked at.
  std::array<EGLDeviceEXT, 16> devices{};
  EGLint count = 0;
  // A failed query answers true, as an empty device list does by skipping the loop.
  if (query_devices(static_cast<EGLint>(devices.size()), devices.data(), &count) != EGL_TRUE) return true;
  for (EGLint i = 0; i < count; ++i) {
    // Any device that names no extensions, or lacks Mesa's software extension, is taken for a GPU.
    const char* extensions = query_string(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    if (extensions == nullptr || std::string_view(extensions).find("EGL_MESA_device_software") == std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

std::future<bool> software_rendering_only() {
  try {
    return std::async(std::launch::async, ask_egl);
  } catch (const std::system_error&) {
    // No thread to spare: the engine keeps its default.
    std::promise<bool> unknown;
    unknown.set_value(false);
    return unknown.get_future();
  }
}

}  // namespace sf::shell
