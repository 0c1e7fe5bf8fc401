#include "nembrel_lib/commands/connections/remote_call.h"

#include "nembrel_lib/commands/connections/connection_store.h"
#include "nembrel_lib/remote/remote.h"

namespace nembrel::commands::connections {

Result<json::value> remote_call(AppContext& ctx, std::string_view connection_id,
                                std::string_view method, const std::string& path,
                                const std::optional<json::value>& body) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  auto access = NEMBREL_TRY(get_connection(*db, ctx.credentials, connection_id));
  return remote::remote_fetch(access.url, access.token, path, method, body);
}

json::value text_or_null(const Fields& input, std::string_view key) {
  if (auto text = input.optional_text(key)) return json::string(*text);
  return nullptr;
}

std::string segment(const Fields& input, std::string_view key) {
  return remote::path_segment(input.text(key));
}

json::object body_from(const Fields& input, std::initializer_list<std::string_view> keys) {
  json::object body;
  for (auto key : keys) body[key] = text_or_null(input, key);
  return body;
}

Command add_member_command(std::string_view name, std::string_view owner_key,
                           std::string_view collection) {
  return {name,
          {{"input",
            Kind::Object,
            {{"connectionId", Kind::Text},
             {owner_key, Kind::Text},
             {"username", Kind::Text},
             {"password", Kind::OptionalText},
             {"displayName", Kind::OptionalText},
             {"role", Kind::Text}}}},
          [owner_key, collection](AppContext& ctx, const Args& args) {
            auto in = args.input();
            return remote_call(ctx, in.text("connectionId"), "POST",
                               std::string(collection) + "/" + segment(in, owner_key) + "/members",
                               body_from(in, {"username", "password", "displayName", "role"}));
          }};
}

}  // namespace nembrel::commands::connections
