// Research lines: the top level of the local hierarchy. They can be listed and created; no
// command renames or deletes one, so a line's updated_at stays its created_at.
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands {
namespace {

Result<json::value> research_line_list(AppContext& ctx, const Args&) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  return NEMBREL_TRY(db::query_all(*db, "SELECT * FROM research_line ORDER BY updated_at DESC"));
}

Result<json::value> research_line_create(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  const auto input = args.input();
  const std::string id = new_uuid();
  const std::string at = now();
  NEMBREL_TRY(db::execute(*db,
                          "INSERT INTO research_line (id, name, description, created_at, "
                          "updated_at) VALUES (?1, ?2, ?3, ?4, ?4)",
                          {id, input.text("name"), input.optional_text("description"), at}));
  auto row = NEMBREL_TRY(db::query_one(*db, "SELECT * FROM research_line WHERE id = ?1", {id}));
  if (!row) return fail(messages::kNotFound);
  return json::value(std::move(*row));
}

}  // namespace

void register_research_lines(Registry& registry) {
  registry.add({"research_line_list", {}, research_line_list});
  registry.add(
      {"research_line_create",
       {{"input", Kind::Object, {{"name", Kind::Text}, {"description", Kind::OptionalText}}}},
       research_line_create});
}

}  // namespace nembrel::commands
