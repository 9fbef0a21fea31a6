#include "desktop/app_config.hpp"

#include "app/app.hpp"
#include "desktop/web_assets.hpp"

namespace sf::desktop {

shell::ShellConfig app_config() {
  shell::ShellConfig c;
  c.identifier = app::app_identifier;
  c.product_name = "Sallowfen";
  c.version = SF_APP_VERSION;

  c.main_window.label = "main";
  c.main_window.title = c.product_name;
  c.main_window.width = 1360;
  c.main_window.height = 880;
  c.main_window.min_width = 960;
  c.main_window.min_height = 600;
  c.main_window.background = shell::Rgba{0x0A, 0x11, 0x50, 0xFF};  // the dark theme's --bg
  c.main_window.url = shell::app_url("/index.html");

  // The page talks to native code only through the bridge, never over the network; the one
  // connection it opens itself is the sandbox terminal's WebSocket on loopback.
  c.csp = {
      {"connect-src", {"ws://127.0.0.1:*", "ws://localhost:*"}},
      {"default-src", {"'self'"}},
      {"font-src", {"'self'"}},
      {"img-src", {"'self'", "data:"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
  };
  c.assets = web_assets();
  for (const int size : shell::icon_sizes) c.icons.push_back(shell::draw_icon(size));
  c.opener_allow = {
      {"sallowfen.dev", "/*"},
      {"docs.sallowfen.dev", "/*"},
      {"get.sallowfen.dev", "/*"},
      {"mirror.sallowfen.dev", "/*"},
  };
  return c;
}

}  // namespace sf::desktop
