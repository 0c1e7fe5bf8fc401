// Saved server connections: list, sign in (login or registration), remove. The workspace
// commands of the same family are registered from their own files.
#include "nembrel_lib/commands/connections/connection_store.h"
#include "nembrel_lib/commands/connections/remote_call.h"
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/remote/remote.h"

namespace nembrel::commands {
namespace {

using connections::kTokenService;
using connections::store_connection;

const std::vector<Field> kLoginFields = {
    {"name", Kind::Text}, {"url", Kind::Text}, {"username", Kind::Text}, {"password", Kind::Text}};

// Signs in first with no lock held, so a slow server never holds up the store; only the
// insert and the token write happen under the DbState lock.
Result<json::value> save_signed_in(AppContext& ctx, const Fields& in, Result<std::string> token) {
  if (!token) return token.error();
  auto db = NEMBREL_TRY(ctx.db.lock());
  return NEMBREL_TRY(store_connection(*db, ctx.credentials, in.text("name"), in.text("url"),
                                      in.text("username"), token.value()));
}

}  // namespace

void register_connections(Registry& registry) {
  registry.add(
      {"connections_list", {}, [](AppContext& ctx, const Args&) -> Result<json::value> {
         auto db = NEMBREL_TRY(ctx.db.lock());
         return NEMBREL_TRY(db::query_all(
             *db, "SELECT id, name, url, username FROM server_connection ORDER BY created_at"));
       }});

  registry.add({"connections_login",
                {{"input", Kind::Object, kLoginFields}},
                [](AppContext& ctx, const Args& args) {
                  auto in = args.input();
                  return save_signed_in(ctx, in,
                                        remote::remote_login(in.text("url"), in.text("username"),
                                                             in.text("password")));
                }});

  auto register_fields = kLoginFields;
  register_fields.push_back({"displayName", Kind::OptionalText});
  registry.add({"connections_register",
                {{"input", Kind::Object, register_fields}},
                [](AppContext& ctx, const Args& args) {
                  auto in = args.input();
                  return save_signed_in(ctx, in,
                                        remote::remote_register(in.text("url"), in.text("username"),
                                                                in.text("password"),
                                                                in.optional_text("displayName")));
                }});

  // Live subscriptions on the connection are left alone: they end when unsubscribed.
  registry.add({"connections_remove",
                {{"id"}},
                [](AppContext& ctx, const Args& args) -> Result<json::value> {
                  std::string id = args.text("id");
                  {
                    auto db = NEMBREL_TRY(ctx.db.lock());
                    NEMBREL_TRY(
                        db::execute(*db, "DELETE FROM server_connection WHERE id = ?1", {id}));
                  }
                  (void)ctx.credentials.remove(kTokenService, id);  // nothing to delete is fine
                  return json::object{{"ok", true}};
                }});

  connections::register_remote_research_lines(registry);
  connections::register_remote_projects(registry);
  connections::register_remote_experiments(registry);
  connections::register_remote_notes(registry);
  connections::register_remote_members(registry);
  connections::register_subscriptions(registry);
}

}  // namespace nembrel::commands
