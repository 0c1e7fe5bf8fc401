/*
 * Turns raw call text into a command and an argument object, and results into answer objects. Both
 * parsers share args_object: missing or null arguments become {}, and a non-object is refused.
 * call_answer defers to failure_answer for every error, so each failure carries both text and a
 * kind name.
 */
#include "nembrel_lib/hosts/call_protocol.h"

#include "nembrel_lib/util/messages.h"

namespace nembrel::host {
namespace {

Result<json::value> args_object(const json::value* args) {
  if (!args || args->is_null()) return json::value(json::object());
  if (!args->is_object()) return fail(ErrorKind::InvalidInput, messages::kArgsNotObject);
  return *args;
}

}  // namespace

Result<json::value> parse_call_args(std::string_view body) {
  // A body of only blanks, including an empty one, counts as no arguments rather than a parse
  // error.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return json::value(json::object());
  auto parsed = parse_json(body);
  if (!parsed) {
    return fail(ErrorKind::InvalidInput, messages::malformed_body(parsed.message()));
  }
  return args_object(&parsed.value());
}

CallMessage parse_call_message(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) {
    return {nullptr, fail(ErrorKind::InvalidInput, messages::kMalformedLine)};
  }
  const auto& msg = parsed->as_object();
  const json::value* id = msg.if_contains("id");
  // The id is copied before cmd and args are checked, so each refusal below can still be answered
  // by it. The placeholder failure is replaced before every return.
  CallMessage out{id ? *id : json::value(nullptr), fail(ErrorKind::InvalidInput, "")};
  const json::value* cmd = msg.if_contains("cmd");
  if (!cmd || !cmd->is_string()) {
    out.request = fail(ErrorKind::InvalidInput, messages::kMalformedCmd);
    return out;
  }
  auto args = args_object(msg.if_contains("args"));
  if (!args) {
    out.request = args.error();
    return out;
  }
  out.request = CallRequest{std::string(cmd->as_string()), std::move(args.value())};
  return out;
}

json::object failure_answer(ErrorKind kind, std::string_view text) {
  return json::object{{"ok", false}, {"error", text}, {"kind", error_kind_name(kind)}};
}

ErrorKind http_failure_kind(unsigned status) {
  switch (status) {
    case 404:
      return ErrorKind::NotFound;
    case 401:
    case 403:
      return ErrorKind::Credentials;
    case 408:
    case 429:
    case 503:
      return ErrorKind::Network;
    default:
      // For example, 400 or 422 map to invalid-input, while 500 or any status below 400 maps to
      // internal.
      return status >= 400 && status < 500 ? ErrorKind::InvalidInput : ErrorKind::Internal;
  }
}

json::object call_answer(Result<json::value> result) {
  if (result.ok()) return json::object{{"ok", true}, {"result", std::move(result.value())}};
  return failure_answer(result.kind(), result.message());
}

json::object call_answer(const json::value& id, Result<json::value> result) {
  json::object answer = call_answer(std::move(result));
  answer["id"] = id;
  return answer;
}

}  // namespace nembrel::host
