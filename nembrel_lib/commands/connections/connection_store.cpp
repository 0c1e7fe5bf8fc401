#include "nembrel_lib/commands/connections/connection_store.h"

#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands::connections {

Result<ServerAccess> get_connection(db::Connection& db, platform::CredentialStore& credentials,
                                    std::string_view id) {
  auto rows = NEMBREL_TRY(db::query_all(db, "SELECT * FROM server_connection WHERE id = ?1", {id}));
  if (rows.empty()) return fail(messages::kConnectionNotFound);
  const auto& row = rows.front().as_object();
  ServerAccess access;
  if (const auto* url = row.if_contains("url"); url && url->is_string()) {
    access.url = std::string(url->as_string());
  }
  auto token = NEMBREL_TRY(credentials.read(kTokenService, id));
  if (!token) return fail(messages::kTokenMissing);
  access.token = std::move(*token);
  return access;
}

Result<json::object> store_connection(db::Connection& db, platform::CredentialStore& credentials,
                                      std::string_view name, std::string_view url,
                                      std::string_view username, std::string_view token) {
  std::string id = new_uuid();
  std::string created_at = now();
  NEMBREL_TRY(db::execute(db,
                          "INSERT INTO server_connection "
                          "(id, name, url, username, token_encrypted, created_at) "
                          "VALUES (?1, ?2, ?3, ?4, x'00', ?5)",
                          {id, name, url, username, created_at}));
  NEMBREL_TRY(credentials.write(kTokenService, id, token));
  return json::object{{"id", id}, {"name", name}, {"url", url}, {"username", username}};
}

}  // namespace nembrel::commands::connections
