#include "host/lima/paths.hpp"

#include "pins/pins.hpp"
#include "platform/known_folders.hpp"
#include "util/text.hpp"

namespace sf::host {

std::filesystem::path lima_dir(const std::filesystem::path& data_dir) {
  return data_dir / ("lima-" + pins::pins().lima.version);
}

std::filesystem::path limactl_path(const std::filesystem::path& data_dir) {
  return lima_dir(data_dir) / "bin" / "limactl";
}

std::filesystem::path lima_home_dir(const std::filesystem::path& data_dir) {
  const auto profile = platform::known_folder(platform::KnownFolder::Profile);
  return (profile ? *profile : data_dir) / ".sallowfen-lima";
}

platform::Command limactl_command(const std::filesystem::path& data_dir) {
  platform::Command cmd;
  cmd.program = limactl_path(data_dir);
  cmd.env["LIMA_HOME"] = path_text(lima_home_dir(data_dir));
  return cmd;
}

std::string path_text(const std::filesystem::path& p) {
#ifdef _WIN32
  // UTF-16 to UTF-8 by hand, because the library conversions throw on an unpaired surrogate.
  const std::wstring& w = p.native();
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const auto c = static_cast<char32_t>(w[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      text::append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(w[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, c);
    }
  }
  return out;
#else
  return text::decode_utf8_lenient(p.native());
#endif
}

}  // namespace sf::host
