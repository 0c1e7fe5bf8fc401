// The one JSON writer of the back end. Every object it writes has its keys in ascending byte
// order (replies, JSON kept in the store, backup files); doubles come out in shortest
// round-trip form and non-finite numbers as null.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <string_view>

#include "nembrel_lib/util/result.h"
#include "nembrel_lib/util/utf8.h"

namespace nembrel {

namespace json = boost::json;

enum class JsonStyle { Compact, Pretty };

// Serialises `value`; Pretty indents with two blanks and puts one member per line.
std::string write_json(const json::value& value, JsonStyle style = JsonStyle::Compact);

// Appends the compact form of `value` to `out` (which the caller may have reserved).
void append_json(json::string& out, const json::value& value);

// Parses one JSON text; the failure text is the parser's.
Result<json::value> parse_json(std::string_view text);

}  // namespace nembrel
