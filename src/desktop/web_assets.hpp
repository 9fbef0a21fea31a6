#pragma once
// The page built from web/, compiled into the executable.
#include "shell/assets.hpp"

namespace sf::desktop {

shell::AssetTable web_assets();

}  // namespace sf::desktop
