#pragma once
// The native host: the service runs on this machine itself, and needs nothing made ready.
#include "host/seam.hpp"

namespace sf::host {

extern const Seam native_seam;

}  // namespace sf::host
