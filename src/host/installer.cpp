/*
 * Builds the guest shell script that downloads the pinned installer over HTTPS only, checks it
 * against the pinned SHA-256 digest and runs it with SALLOWFEN_NO_UP=1. The no-argument form takes
 * version, URL and digest from the compiled-in pins.
 */
#include "host/installer.hpp"

#include "pins/pins.hpp"

namespace sf::host {

Result<std::string, HostError> installer_script() {
  const auto& service = pins::pins().sallowfen;
  return installer_script(service.version, service.installer, service.installerSha256);
}

Result<std::string, HostError> installer_script(std::string_view version, std::string_view installer_url,
                                                std::string_view installer_sha256) {
  // Only the length is checked here; sha256sum in the guest rejects a digest that is not hexadecimal.
  if (installer_sha256.size() != 64) {
    return Err(HostError{MessageError{"This build has no installer digest for sallowfen " + std::string(version) +
                                      "; it cannot install sallowfen."}});
  }
  // With set -eu a failed download or a digest mismatch stops the script before the installer
  // runs, and the EXIT trap removes the temporary directory either way.
  std::string script = "set -eu\nt=$(mktemp -d)\ntrap 'rm -rf \"$t\"' EXIT\n";
  script += "curl --proto '=https' --retry 5 --retry-all-errors --connect-timeout 15 -fsSL -o \"$t/install.sh\" '";
  script += installer_url;
  script += "'\nprintf '%s  %s\\n' '";
  script += installer_sha256;
  script += "' \"$t/install.sh\" | sha256sum -c - >/dev/null\n";
  script += "SALLOWFEN_NO_UP=1 sh \"$t/install.sh\"\n";
  return script;
}

}  // namespace sf::host
