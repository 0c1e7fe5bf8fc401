// How every host reads a call and writes its answer, so the window, browser mode and stdio
// agree on what a call may carry. A call is a command name and one JSON object of arguments;
// absent or null arguments mean {}, anything else that is not an object is refused before the
// command runs. An answer is {"ok": true, "result": …} or {"ok": false, "error": text, "kind":
// kind}: the text is what a user reads, the kind (error_kind_name) what a caller decides by.
#pragma once

#include <string>
#include <string_view>

#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::host {

struct CallRequest {
  std::string command;
  json::value args;  // always an object
};

// A request body (window scheme, browser mode): empty, or one JSON object (null counts as {}).
Result<json::value> parse_call_args(std::string_view body);

// One message {"id", "cmd", "args"} (stdio). `id` is whatever the message carried under "id"
// (null when absent or unreadable), so even a refused message can be answered by its id.
struct CallMessage {
  json::value id;
  Result<CallRequest> request;
};
CallMessage parse_call_message(std::string_view text);

// A failed answer: {"ok": false, "error": text, "kind": name of `kind`}. Every failure a host
// answers, from a command or from the transport itself, has this form.
json::object failure_answer(ErrorKind kind, std::string_view text);

// The kind of a failure a host answers with an HTTP status of its own (browser mode's
// transport, the page's file chooser): 404 not-found; 401 and 403 credentials; 408, 429 and
// 503 network; other 4xx invalid-input; the rest internal.
ErrorKind http_failure_kind(unsigned status);

// The answer to a call, with `id` when the transport pairs answers by id.
json::object call_answer(Result<json::value> result);
json::object call_answer(const json::value& id, Result<json::value> result);

}  // namespace nembrel::host
