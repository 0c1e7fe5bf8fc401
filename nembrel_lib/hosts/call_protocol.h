// How every host reads a call and writes its answer. A call is a command name and one JSON
// object of arguments; an absent or null body means {}, anything else that is not an object is
// refused before the command runs. An answer is {"ok": true, "result": …} or
// {"ok": false, "error": text}.
#pragma once

#include <string_view>

#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::host {

// A request body (window scheme, browser mode): empty, or one JSON object (null counts as {}).
Result<json::value> parse_call_args(std::string_view body);

// The answer to a call.
json::object call_answer(Result<json::value> result);

}  // namespace nembrel::host
