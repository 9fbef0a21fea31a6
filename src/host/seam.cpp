/*
 * Maps each host kind to its seam table. Native is also what any value other than wsl or lima
 * gets.
 */
#include "host/seam.hpp"

#include "host/lima/lima.hpp"
#include "host/native/native.hpp"
#include "host/wsl/wsl.hpp"

namespace sf::host {

const Seam& seam(HostKind kind) {
  switch (kind) {
    case HostKind::wsl: return wsl_seam;
    case HostKind::lima: return lima_seam;
    case HostKind::native: break;
  }
  return native_seam;
}

std::string_view display_name(HostKind k) { return seam(k).name; }

}  // namespace sf::host
