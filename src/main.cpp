#include <cstdio>

#include "pins/pins.hpp"

int main() {
  const auto& p = sf::pins::pins();
  std::printf("sallowfen-desktop 0.1.3 (pins: sallowfen %s)\n", p.sallowfen.version.c_str());
  std::printf("The desktop window and the self-test are not built yet.\n");
  return 0;
}
