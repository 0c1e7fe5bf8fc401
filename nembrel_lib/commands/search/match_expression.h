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

}  // namespace nembrel::search
