#include "nembrel_lib/commands/search/match_expression.h"

#include <cstdint>

namespace nembrel::search {
namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the character starting at text[i]; sets `len` to its byte length. An invalid or
// truncated sequence decodes as one byte that is never white space.
char32_t decode(std::string_view text, size_t i, size_t& len) {
  const auto b0 = static_cast<uint8_t>(text[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  size_t extra = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    c = b0 & 0x07;
  } else {
    return 0xFFFD;
  }
  if (i + extra >= text.size()) return 0xFFFD;
  for (size_t k = 1; k <= extra; ++k) {
    const auto b = static_cast<uint8_t>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  len = extra + 1;
  return c;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    const bool space = is_unicode_space(decode(text, i, len));
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string build_match_expression(std::string_view raw_query) {
  std::string expression;
  for (std::string_view word : split_words(raw_query)) {
    if (!expression.empty()) expression += ' ';
    expression += '"';
    for (char c : word) {
      if (c == '"') expression += '"';
      // FTS5 reads the expression as a C string, so a NUL would cut the phrase short ("unterminated
      // string"). The tokenizer splits words at NUL anyway; a space inside the phrase says the
      // same.
      expression += c == '\0' ? ' ' : c;
    }
    expression += "\"*";
  }
  return expression;
}

}  // namespace nembrel::search
