#pragma once
// The lima host: the service runs in the application's own Lima virtual machine.
#include "host/seam.hpp"

namespace sf::host {

extern const Seam lima_seam;

}  // namespace sf::host
