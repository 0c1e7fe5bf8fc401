// Saved server connections: the descriptive row in `server_connection` and the access token
// in the credential store (service kTokenService, account = the connection id). The token
// never enters the database (the row's token column always holds the placeholder x'00'), a
// reply, a log or an error text. A connection is its row and its token together: no command
// leaves one without the other.
//
// Every function reaches the store through the call's short phases (registry.h), so it may be
// used by network commands.
#pragma once

#include <string>
#include <string_view>

#include "nembrel_lib/commands/registry.h"

namespace nembrel::commands::connections {

inline constexpr std::string_view kTokenService = "com.tarvane.nembrel.connections";

struct ServerAccess {
  std::string url;    // as stored, trailing slashes included
  std::string token;  // as the server issued it; may be empty
};

// The URL and token of connection `id`. Fails with "Connessione non trovata" for an unknown
// id, with the store's text on a query error, and with the credential store's text (or
// kTokenMissing when it holds no entry) when the token cannot be read.
Result<ServerAccess> get_connection(Call& call, std::string_view id);

// Saves a new connection: the token first, then the row in one write phase; a row that cannot
// be written takes the token away again. Replies with the summary {id, name, url, username}.
Result<json::object> store_connection(Call& call, std::string_view name, std::string_view url,
                                      std::string_view username, std::string_view token);

// Removes connection `id`: the row and the token go together or not at all (a token that
// cannot be removed keeps the row, so the failure can be retried). An unknown id is not a
// failure.
Status remove_connection(Call& call, std::string_view id);

}  // namespace nembrel::commands::connections
