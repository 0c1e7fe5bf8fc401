/*
 * Splits a request's target, finds the first route in the table that takes it, and then admits or
 * refuses the request from its head alone. `admit` runs its checks in a fixed order: address,
 * credential, connection slot, body size. A request that fails an earlier check never reaches a
 * ticket or a slot.
 */
#include "nembrel_lib/hosts/web_routes.h"

namespace nembrel::host::web {

Target split_target(std::string_view target) {
  const auto q = target.find('?');
  // Only the first '?' splits, so "/events?ticket=a?b" has the query "ticket=a?b".
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

Match match_route(Method method, std::string_view path, std::span<const Route> routes) {
  for (const auto& route : routes) {
    if ((route.methods & static_cast<uint8_t>(method)) == 0) continue;
    if (route.prefix ? path.starts_with(route.path) : path == route.path) {
      // For "/ipc/open" on the "/ipc/" prefix route, `rest` is "open".
      return {&route, route.prefix ? path.substr(route.path.size()) : std::string_view()};
    }
  }
  // When nothing in `routes` matches, the last entry of kRoutes (MethodNotAllowed) takes the
  // request, even if a different span was searched.
  return {&kRoutes[std::size(kRoutes) - 1], {}};
}

namespace {

size_t body_limit(BodySize size, const Limits& limits) {
  switch (size) {
    case BodySize::None:
      return 0;
    case BodySize::Small:
      return limits.small_body;
    case BodySize::Call:
      return limits.call_body;
  }
  return 0;
}

}  // namespace

Admission admit(const RequestHead& head, Gate& gate) {
  Admission out;
  out.target = split_target(head.target);
  out.match = match_route(head.method, out.target.path);
  // Each refusal returns a copy of `out`, so `match` and `target` stay filled.
  const auto refuse = [&out](unsigned status, std::string_view text) {
    out.status = status;
    out.refusal = text;
    return out;
  };
  if (!host_allowed(head.host, gate.port) || !origin_allowed(head.origin, gate.port)) {
    return refuse(403, "forbidden");
  }
  const Route& route = *out.match.route;
  switch (route.credential) {
    case Credential::None:
      break;
    case Credential::Token:
      if (head.token.empty() || !same_secret(head.token, gate.token)) {
        return refuse(401, "unauthorized");
      }
      break;
    case Credential::Ticket: {
      auto ticket = query_value(out.target.query, "ticket");
      if (!ticket || !gate.tickets.redeem(*ticket, gate.now)) return refuse(401, "unauthorized");
      break;
    }
  }
  // Only a request that showed a credential holds a slot, and it takes one only after that
  // credential passed.
  if (route.credential != Credential::None && !gate.take_slot()) {
    return refuse(503, "too many connections");
  }
  out.body_limit = body_limit(route.body, gate.limits);
  // A body of unknown length where none is taken would be read only to be dropped.
  if ((head.content_length && *head.content_length > out.body_limit) ||
      (!head.content_length && head.chunked && out.body_limit == 0)) {
    return refuse(413, "request too large");
  }
  return out;
}

// Any verb no route names, such as PUT, becomes Other, which only the last route takes (405).
Method method_of(boost::beast::http::verb verb) {
  switch (verb) {
    case boost::beast::http::verb::get:
      return Method::Get;
    case boost::beast::http::verb::head:
      return Method::Head;
    case boost::beast::http::verb::post:
      return Method::Post;
    default:
      return Method::Other;
  }
}

}  // namespace nembrel::host::web
