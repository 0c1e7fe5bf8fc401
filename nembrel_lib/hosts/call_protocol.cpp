#include "nembrel_lib/hosts/call_protocol.h"

namespace nembrel::host {

Result<json::value> parse_call_args(std::string_view body) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::object();
  auto parsed = parse_json(body);
  if (!parsed) return fail("malformed JSON body: " + parsed.message());
  if (parsed->is_null()) return json::object();
  if (!parsed->is_object()) return fail("malformed call: the arguments must be one JSON object");
  return std::move(parsed.value());
}

json::object call_answer(Result<json::value> result) {
  if (!result) return json::object{{"ok", false}, {"error", result.message()}};
  return json::object{{"ok", true}, {"result", std::move(result.value())}};
}

}  // namespace nembrel::host
