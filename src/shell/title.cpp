#include "shell/title.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace sf::shell {
namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

struct CloseText {
  void operator()(UText* t) const { utext_close(t); }
};
struct CloseBreaks {
  void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

}  // namespace

std::string_view window_title(std::string_view title, std::size_t max_bytes) {
  if (title.size() <= max_bytes) return title;

  std::size_t cut = max_bytes;
  while (cut > 0 && continuation(title[cut])) --cut;

  // Whether `cut` ends a grapheme depends on the code point after it at most; a little more text
  // than that, ending on a whole code point, keeps ICU's view of a huge title small.
  std::size_t end = std::min(title.size(), max_bytes + 64);
  while (end < title.size() && continuation(title[end])) ++end;

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, CloseText> text(
      utext_openUTF8(nullptr, title.data(), static_cast<int64_t>(end), &status));
  std::unique_ptr<UBreakIterator, CloseBreaks> breaks(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
  if (U_SUCCESS(status)) ubrk_setUText(breaks.get(), text.get(), &status);
  if (U_FAILURE(status)) return title.substr(0, cut);

  const auto at = static_cast<int32_t>(cut);
  if (ubrk_isBoundary(breaks.get(), at)) return title.substr(0, cut);
  const int32_t before = ubrk_preceding(breaks.get(), at);
  if (before == UBRK_DONE || before <= 0) return title.substr(0, cut);
  return title.substr(0, static_cast<std::size_t>(before));
}

}  // namespace sf::shell
