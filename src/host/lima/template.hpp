#pragma once
// The template Lima makes the virtual machine from, and the progress of the VM step.
#include <string>
#include <string_view>

#include "host/errors.hpp"
#include "host/progress.hpp"
#include "pins/pins.hpp"
#include "util/result.hpp"

namespace sf::host {

inline constexpr std::string_view vm_template_name = "sallowfen.yaml";

// The template for a machine of processor `arch` (Lima's naming) booting the pinned `image`.
std::string render_vm_template(std::string_view arch, const pins::Pinned& image);

// The template for this build's processor and its entry of `guest`; Message "no guest image is
// pinned for <processor>" when there is none.
Result<std::string, HostError> vm_template(const pins::ByArch& guest);

// The same with the compiled-in pins.
Result<std::string, HostError> vm_template();

// Step "vm" with the detail and no byte counts.
Progress vm_progress(std::string detail);

}  // namespace sf::host
