// libFuzzer target (scripts/fuzz.sh) for the decoders that read what the page sends: the
// request and argument objects, and base64 bodies.
#include <cstdint>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "api/decode.hpp"

namespace {

bool is_decoder_message(const std::string& m) {
  for (std::string_view start :
       {"Invalid symbol ", "Invalid input length: ", "Invalid last symbol ", "Invalid padding"})
    if (m.starts_with(start)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto req = sf::api::decode_api_request(text)) {
    // What was read is what the argument object form reads too.
    auto wrapped = sf::api::decode_fetch_args("{\"request\":" + std::string(text) + "}");
    if (!wrapped || wrapped->id != req->id || wrapped->method != req->method || wrapped->url != req->url ||
        wrapped->headers != req->headers || wrapped->body != req->body)
      __builtin_trap();
  }
  (void)sf::api::decode_fetch_args(text);
  (void)sf::api::decode_abort_args(text);

  // A body has exactly one encoding, and every byte string comes back from its own.
  if (auto bytes = sf::api::decode_base64(text)) {
    if (sf::api::encode_base64(*bytes) != text) __builtin_trap();
  } else if (!is_decoder_message(bytes.error())) {
    __builtin_trap();
  }
  auto back = sf::api::decode_base64(sf::api::encode_base64(text));
  if (!back || *back != text) __builtin_trap();
  return 0;
}
