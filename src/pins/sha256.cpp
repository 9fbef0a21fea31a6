/*
 * Computes SHA-256 digests through OpenSSL. Sha256 keeps an EVP context behind a pointer: the
 * constructor sets it up for SHA-256, update feeds bytes, and hex finalises it. sha256_file
 * streams a file through it in 1 MiB pieces.
 */
#include "pins/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>

#include "platform/files.hpp"
#include "util/text.hpp"

namespace sf::pins {

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) { EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr); }

// Defaulted here, where Ctx is complete, so the unique_ptr can destroy it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()); }

std::string Sha256::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, out, &len);
  return text::to_hex(std::string_view(reinterpret_cast<const char*>(out), len));
}

std::optional<std::string> sha256_file(const std::filesystem::path& path) {
  std::FILE* f = platform::open_file(path, "rb");
  if (f == nullptr) return std::nullopt;
  Sha256 sha;
  std::string buf(std::size_t{1} << 20, '\0');
  bool failed = false;
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0) sha.update(std::string_view(buf.data(), n));
    // A short read means either end of file or an error, and ferror tells which; the file is
    // closed on both paths.
    if (n < buf.size()) {
      failed = std::ferror(f) != 0;
      break;
    }
  }
  std::fclose(f);
  if (failed) return std::nullopt;
  return sha.hex();
}

}  // namespace sf::pins
