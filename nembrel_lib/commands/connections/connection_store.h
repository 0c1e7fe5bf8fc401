// Saved server connections: the descriptive row in `server_connection` and the access token
// in the credential store (service kTokenService, account = the connection id). The token
// never enters the database (the row's token column always holds the placeholder x'00'), a
// reply, a log or an error text.
#pragma once

#include <string>
#include <string_view>

#include "nembrel_lib/db/connection.h"
#include "nembrel_lib/platform/credential_store.h"
#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::commands::connections {

inline constexpr std::string_view kTokenService = "com.tarvane.nembrel.connections";

struct ServerAccess {
  std::string url;    // as stored, trailing slashes included
  std::string token;  // as the server issued it; may be empty
};

// The URL and token of connection `id`. Fails with "Connessione non trovata" for an unknown
// id, with the store's text on a query error, and with the credential store's text (or
// kTokenMissing when it holds no entry) when the token cannot be read. The caller holds the
// DbState lock and passes its connection.
Result<ServerAccess> get_connection(db::Connection& db, platform::CredentialStore& credentials,
                                    std::string_view id);

// Inserts a new connection row and stores its token; replies with the summary
// {id, name, url, username}. A credential-store failure after the insert leaves the row in
// place (remote calls on it then fail until it is removed) and returns the store's text.
Result<json::object> store_connection(db::Connection& db, platform::CredentialStore& credentials,
                                      std::string_view name, std::string_view url,
                                      std::string_view username, std::string_view token);

}  // namespace nembrel::commands::connections
