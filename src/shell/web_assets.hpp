#pragma once
// The page built from web/, compiled into the executable.
#include "shell/assets.hpp"

namespace sf::shell {

AssetTable web_assets();

}  // namespace sf::shell
