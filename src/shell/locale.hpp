#pragma once
// The language the page is told the user reads.
#include <string>
#include <string_view>

namespace sf::shell {

// A BCP-47 tag from a POSIX locale name: "de_DE.UTF-8" -> "de-DE", "pt_BR@euro" -> "pt-BR";
// "C", "POSIX", an empty or malformed name -> "en-US".
std::string bcp47_from_locale(std::string_view locale);

// The locale of LC_ALL, else LC_MESSAGES, else LANG (the first one set and not empty).
std::string locale_from_environment();

}  // namespace sf::shell
