#pragma once
// Streamed SHA-256.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sf::pins {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  std::string hex();  // lower-case; ends the computation

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// The digest of a whole file, read in pieces; nothing when it cannot be read.
std::optional<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace sf::pins
