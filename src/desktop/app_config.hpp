#pragma once
// The application's fixed configuration: identity, the main window, the content-security
// policy, the page's files and the addresses the page may open in the system's browser.
#include "shell/shell.hpp"

namespace sf::desktop {

shell::ShellConfig app_config();

}  // namespace sf::desktop
