/*
 * Renders the Lima machine configuration as YAML text: vz virtualisation, fixed memory and disk,
 * no host mounts and containerd off. It forwards guest loopback ports 7331 to 7350 and ignores
 * every other port. A system provision step enables linger for the guest user. vm_template picks
 * the guest image pinned for this build's processor, or fails with a message naming it.
 */
#include "host/lima/template.hpp"

#include "platform/build_info.hpp"

namespace sf::host {

std::string render_vm_template(std::string_view arch, const pins::Pinned& image) {
  // One arch string names both the machine's processor and its image entry.
  const std::string a(arch);
  // Nothing but the processor, the image URL and its digest is filled in: $LIMA_CIDATA_USER is for
  // the guest's shell to expand.
  return "# Written by Sallowfen Desktop; it rewrites this file for a new instance.\n"
         "vmType: vz\n"
         "os: Linux\n"
         "arch: " + a + "\n"
         "images:\n"
         "- location: \"" + image.url + "\"\n"
         "  arch: " + a + "\n"
         "  digest: \"sha256:" + image.sha256 + "\"\n"
         "memory: 4GiB\n"
         "disk: 64GiB\n"
         "mounts: []\n"
         "containerd:\n"
         "  system: false\n"
         "  user: false\n"
         "portForwards:\n"
         "- guestIP: 127.0.0.1\n"
         "  guestPortRange: [7331, 7350]\n"
         "  hostIP: 127.0.0.1\n"
         "- guestIP: 0.0.0.0\n"
         "  guestPortRange: [1, 65535]\n"
         "  ignore: true\n"
         "- guestIP: 127.0.0.1\n"
         "  guestPortRange: [1, 65535]\n"
         "  ignore: true\n"
         "# sallowfen's systemd user service keeps running after the shell that started it ends.\n"
         "provision:\n"
         "- mode: system\n"
         "  script: |\n"
         "    #!/bin/sh\n"
         "    loginctl enable-linger \"$LIMA_CIDATA_USER\"\n";
}

Result<std::string, HostError> vm_template(const pins::ByArch& guest) {
  const auto& image = pins::for_this_arch(guest);
  if (!image)
    return Err(HostError(MessageError{"no guest image is pinned for " + std::string(platform::build_arch)}));
  return render_vm_template(platform::build_arch, *image);
}

Result<std::string, HostError> vm_template() { return vm_template(pins::pins().guest); }

// Progress of stage "vm" with the given detail and the last two fields left empty.
Progress vm_progress(std::string detail) { return Progress{"vm", std::move(detail), {}, {}}; }

}  // namespace sf::host
