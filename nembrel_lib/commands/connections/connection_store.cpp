#include "nembrel_lib/commands/connections/connection_store.h"

#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands::connections {

Result<ServerAccess> get_connection(Call& call, std::string_view id) {
  auto row = NEMBREL_TRY(call.read([&](db::Connection& conn) {
    return db::query_one(conn, "SELECT url FROM server_connection WHERE id = ?1", {id});
  }));
  if (!row) return fail(ErrorKind::NotFound, messages::kConnectionNotFound);
  ServerAccess access;
  if (const auto* url = row->if_contains("url"); url && url->is_string()) {
    access.url = std::string(url->get_string());
  }
  auto token = NEMBREL_TRY(call.app.credentials.read(kTokenService, id));
  if (!token) return fail(ErrorKind::Credentials, messages::kTokenMissing);
  access.token = std::move(*token);
  return access;
}

Result<json::object> store_connection(Call& call, std::string_view name, std::string_view url,
                                      std::string_view username, std::string_view token) {
  const std::string id = new_uuid();
  // The token first: a row without its token would be a connection that cannot be used.
  NEMBREL_TRY(call.app.credentials.write(kTokenService, id, token));
  auto saved = call.write([&](db::Connection& conn) {
    return db::execute(conn,
                       "INSERT INTO server_connection "
                       "(id, name, url, username, token_encrypted, created_at) "
                       "VALUES (?1, ?2, ?3, ?4, x'00', ?5)",
                       {id, name, url, username, now()});
  });
  if (!saved.ok()) {
    (void)call.app.credentials.remove(kTokenService, id);
    return saved.error();
  }
  return json::object{{"id", id}, {"name", name}, {"url", url}, {"username", username}};
}

// The token is removed inside the row's transaction, so a credential store that refuses keeps
// the row as well. Removal is rare, so holding the store for one keyring call is acceptable.
Status remove_connection(Call& call, std::string_view id) {
  return call.write([&](db::Connection& conn) -> Status {
    NEMBREL_TRY(db::execute(conn, "DELETE FROM server_connection WHERE id = ?1", {id}));
    return call.app.credentials.remove(kTokenService, id);
  });
}

}  // namespace nembrel::commands::connections
