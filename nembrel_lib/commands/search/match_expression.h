// Turning the text typed in the search box into an FTS5 match expression that can only ever
// mean "every word, as the prefix of an indexed token": each word becomes a quoted phrase with
// its double quotes doubled, so FTS5 operators, column filters and stray quotes in the input
// stay literal text inside the phrase.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nembrel::search {

// The words of `text`: the pieces between runs of Unicode white space (White_Space property),
// never empty, so leading and trailing space is dropped. Bytes that are not valid UTF-8 count
// as ordinary characters.
std::vector<std::string_view> split_words(std::string_view text);

// The match expression for the words of `raw_query`: each word as "word"* with every double
// quote doubled and every NUL written as a space, joined by one space (FTS5 reads adjacent
// phrases as AND). The empty text when the query is blank.
std::string build_match_expression(std::string_view raw_query);

// How the hits of a query are ordered, chosen from its longest word while the user types. Every
// word of one or two characters matches most of a notebook, and ranking tens of thousands of rows
// takes far longer than a keystroke: such queries list the newest matches, which the store finds
// without looking past the 25th. A longest word of three characters is ranked, within the newest
// matches only (kShortRankWindow). Longer words are ranked over every match, as FTS5 ranks them.
enum class Order { Recent, RankNewest, Rank };
Order order_for(std::string_view raw_query);

// How many of the newest matches a three-character query ranks: enough to hold every match of
// a word that is actually being looked for, few enough to rank within one frame.
inline constexpr int kShortRankWindow = 2000;

}  // namespace nembrel::search
