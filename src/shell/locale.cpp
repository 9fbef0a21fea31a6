/*
 * Turns a POSIX locale name into a BCP-47 tag. It drops any codeset and modifier, lower-cases a
 * language of two or three letters, and upper-cases a region of two letters or three digits. A bad
 * language gives en-US, while a bad region is simply dropped. The environment lookup returns the
 * first non-empty variable in LC_ALL, LC_MESSAGES, LANG order, or an empty string.
 */
#include "shell/locale.hpp"

#include <cstdlib>

namespace sf::shell {
namespace {

bool all_alpha(std::string_view s) {
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

}  // namespace

std::string bcp47_from_locale(std::string_view locale) {
  const std::string fallback = "en-US";
  // find_first_of gives npos when there is neither "." nor "@", and substr then keeps the whole
  // name.
  locale = locale.substr(0, locale.find_first_of(".@"));
  const auto sep = locale.find('_');
  const auto language = locale.substr(0, sep);
  // "C" (one letter) and "POSIX" (five letters) fail here.
  if (language.size() < 2 || language.size() > 3 || !all_alpha(language)) return fallback;
  std::string tag;
  for (char c : language) tag += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (sep == std::string_view::npos) return tag;
  const auto region = locale.substr(sep + 1);
  // A region is two letters or three digits.
  const bool letters = region.size() == 2 && all_alpha(region);
  const bool digits = region.size() == 3 && region.find_first_not_of("0123456789") == std::string_view::npos;
  // An unusable region keeps the language alone: "en_xyz" gives "en".
  if (!letters && !digits) return tag;
  tag += '-';
  for (char c : region) tag += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return tag;
}

std::string locale_from_environment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

}  // namespace sf::shell
