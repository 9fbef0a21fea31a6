// libFuzzer target (scripts/fuzz.sh) for the reader of the agent tools' configuration files: any
// bytes are read without a crash, and what reads is written back so that it reads the same.
// Built without libFuzzer (the CMake target), it replays the files named on its command line.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "agents/json_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = sf::agents::parse_json_document(text);
  if (!parsed) {
    if (!parsed.error().starts_with("parse error at line ") && !parsed.error().starts_with("a NUL byte at offset "))
      __builtin_trap();
    return 0;
  }
  const std::string written = sf::agents::pretty_json(*parsed);
  auto again = sf::agents::parse_json_document(written);
  if (!again || sf::agents::pretty_json(*again) != written) __builtin_trap();
  return 0;
}

#ifndef SF_LIBFUZZER
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    const std::string bytes = buf.str();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::printf("%s\n", argv[i]);
  }
  return 0;
}
#endif
