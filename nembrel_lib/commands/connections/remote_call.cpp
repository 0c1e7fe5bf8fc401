/*
 * Looks up a saved connection's URL and token, then makes one request to the server through
 * remote_fetch; text_or_null turns a missing optional text into JSON null.
 */
#include "nembrel_lib/commands/connections/remote_call.h"

#include "nembrel_lib/commands/connections/connection_store.h"

namespace nembrel::commands::connections {

Result<json::value> remote_call(Call& call, std::string_view connection_id, std::string_view method,
                                const std::string& path, const std::optional<json::value>& body) {
  // If the lookup fails, the function returns before any request is sent.
  auto access = NEMBREL_TRY(get_connection(call, connection_id));
  return remote::remote_fetch(access.url, access.token, path, method, body);
}

json::value text_or_null(const std::optional<std::string>& text) {
  if (text) return json::string(*text);
  return nullptr;
}

}  // namespace nembrel::commands::connections
