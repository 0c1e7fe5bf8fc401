#include "nembrel_lib/commands/search/match_expression.h"

#include <algorithm>
#include <cstdint>

#include "nembrel_lib/util/utf8.h"

namespace nembrel::search {
namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    // A byte that starts no well-formed character decodes as U+FFFD: never white space.
    const auto seq = decode_utf8(text, i);
    const size_t len = seq.length;
    const bool space = is_unicode_space(seq.code_point);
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

Order order_for(std::string_view raw_query) {
  size_t longest = 0;
  for (std::string_view word : split_words(raw_query)) {
    size_t characters = 0;
    for (size_t i = 0; i < word.size(); i += decode_utf8(word, i).length) ++characters;
    longest = std::max(longest, characters);
  }
  if (longest <= 2) return Order::Recent;
  if (longest == 3) return Order::RankNewest;
  return Order::Rank;
}

}  // namespace nembrel::search
