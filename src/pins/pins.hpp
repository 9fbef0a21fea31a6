#pragma once
// The versions, download addresses and digests this build depends on, compiled in from pins.json.
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace sf::pins {

struct Pinned {
  std::string url;
  std::string sha256;
};

struct Sallowfen {
  std::string version;
  std::string installer;
  std::string installerSha256;
};

struct Lima {
  std::string version;
  Pinned darwin_aarch64;
  Pinned darwin_x86_64;
};

struct ByArch {
  std::optional<Pinned> aarch64;
  std::optional<Pinned> x86_64;
};

struct Pins {
  Sallowfen sallowfen;
  Lima lima;
  ByArch guest;
  ByArch wsl;
};

// Parses a pins text: unknown keys are skipped at every level, a known key given twice, a missing
// required key, a wrong type or trailing text is an error (the text says which).
Result<Pins, std::string> parse_pins(std::string_view text);

// The compiled-in pins, parsed once on first use; a text that does not parse stops the program
// with "pins.json is valid: " and the parser's message.
const Pins& pins();

// The entry of the processor this program is built for.
const std::optional<Pinned>& for_this_arch(const ByArch& by_arch);

}  // namespace sf::pins
