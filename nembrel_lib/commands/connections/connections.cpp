// Saved server connections: list, sign in (login or registration), remove. The workspace
// commands of the same family are registered from their own files.
#include "nembrel_lib/commands/connections/connection_store.h"
#include "nembrel_lib/commands/connections/remote_call.h"
#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {
namespace {

using connections::remote_command;

struct LoginInput {
  std::string name;
  std::string url;
  std::string username;
  std::string password;
  static constexpr auto fields = std::tuple{
      field("name", &LoginInput::name), field("url", &LoginInput::url),
      field("username", &LoginInput::username), field("password", &LoginInput::password)};
};

struct RegisterInput {
  std::string name;
  std::string url;
  std::string username;
  std::string password;
  std::optional<std::string> display_name;
  static constexpr auto fields = std::tuple{
      field("name", &RegisterInput::name), field("url", &RegisterInput::url),
      field("username", &RegisterInput::username), field("password", &RegisterInput::password),
      field("displayName", &RegisterInput::display_name)};
};

// Signs in first with the store free, so a slow server holds up nothing local; only the
// connection's row and token are written afterwards.
template <typename In>
Result<json::value> save_signed_in(Call& call, const In& in, Result<std::string> token) {
  if (!token) return token.error();
  return NEMBREL_TRY(
      connections::store_connection(call, in.name, in.url, in.username, token.value()));
}

Result<json::value> connections_list(Call& call, const NoArgs&) {
  return NEMBREL_TRY(db::query_all(
      call.db(), "SELECT id, name, url, username FROM server_connection ORDER BY created_at"));
}

Result<json::value> connections_login(Call& call, const Input<LoginInput>& args) {
  const auto& in = args.input;
  return save_signed_in(call, in, remote::remote_login(in.url, in.username, in.password));
}

Result<json::value> connections_register(Call& call, const Input<RegisterInput>& args) {
  const auto& in = args.input;
  return save_signed_in(call, in,
                        remote::remote_register(in.url, in.username, in.password, in.display_name));
}

// Live subscriptions on the connection are left alone: they end when unsubscribed.
Result<json::value> connections_remove(Call& call, const IdArg& args) {
  NEMBREL_TRY(connections::remove_connection(call, args.id));
  return ok_reply();
}

}  // namespace

void register_connections(Registry& registry) {
  registry.add(command<NoArgs>("connections_list", Access::Read, connections_list));
  registry.add(
      remote_command<Input<LoginInput>>("connections_login", connections_login, Writes::Yes));
  registry.add(remote_command<Input<RegisterInput>>("connections_register", connections_register,
                                                    Writes::Yes));
  registry.add(command<IdArg>("connections_remove", Access::Phased, connections_remove,
                              {.writes = Writes::Yes}));

  connections::register_remote_research_lines(registry);
  connections::register_remote_projects(registry);
  connections::register_remote_experiments(registry);
  connections::register_remote_notes(registry);
  connections::register_remote_members(registry);
  connections::register_subscriptions(registry);
}

}  // namespace nembrel::commands
