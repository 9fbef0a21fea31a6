#pragma once
// The wsl host: the service runs in the application's own WSL distribution.
#include "host/seam.hpp"

namespace sf::host {

extern const Seam wsl_seam;

}  // namespace sf::host
