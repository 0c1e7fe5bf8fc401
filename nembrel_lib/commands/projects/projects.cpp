// Projects: the level under research lines, holding experiments and everything below them.
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/commands/search/search_index.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands {
namespace {

constexpr std::string_view kSelectById = "SELECT * FROM project WHERE id = ?1";

// The row just written, or "not found" when it cannot be read back.
Result<json::value> read_back(db::Connection& conn, const std::string& id) {
  auto row = NEMBREL_TRY(db::query_one(conn, kSelectById, {id}));
  if (!row) return fail(messages::kNotFound);
  return json::value(std::move(*row));
}

Result<json::value> project_list(AppContext& ctx, const Args&) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  return NEMBREL_TRY(db::query_all(*db, "SELECT * FROM project ORDER BY updated_at DESC"));
}

Result<json::value> project_list_by_research_line(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  return NEMBREL_TRY(db::query_all(
      *db, "SELECT * FROM project WHERE research_line_id = ?1 ORDER BY updated_at DESC",
      {args.text("researchLineId")}));
}

Result<json::value> project_get(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  auto row = NEMBREL_TRY(db::query_one(*db, kSelectById, {args.text("id")}));
  if (!row) return json::value(nullptr);
  return json::value(std::move(*row));
}

Result<json::value> project_create(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  const auto input = args.input();
  const std::string id = new_uuid();
  const std::string at = now();
  NEMBREL_TRY(db::execute(*db,
                          "INSERT INTO project (id, name, description, research_line_id, "
                          "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                          {id, input.text("name"), input.optional_text("description"),
                           input.text("researchLineId"), at}));
  return read_back(*db, id);
}

// Replaces name and description; an omitted description clears the stored one. The research
// line of a project never changes.
Result<json::value> project_update(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  const auto input = args.input();
  const std::string id = input.text("id");
  NEMBREL_TRY(db::execute(
      *db, "UPDATE project SET name = ?1, description = ?2, updated_at = ?3 WHERE id = ?4",
      {input.text("name"), input.optional_text("description"), now(), id}));
  return read_back(*db, id);
}

// Deletes the project (its experiments and everything under them go by cascade), then purges
// the full-text rows filed under it. The purge runs after the delete so that a failed delete
// leaves the project fully searchable; the rows it removes are never shown once the project
// is gone, so a failed purge only leaves dead rows behind.
Result<json::value> project_delete(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  const std::string id = args.text("id");
  NEMBREL_TRY(db::execute(*db, "DELETE FROM project WHERE id = ?1", {id}));
  NEMBREL_TRY(search_index::remove_project(*db, id));
  return json::object{{"ok", true}};
}

}  // namespace

void register_projects(Registry& registry) {
  registry.add({"project_list", {}, project_list});
  registry.add(
      {"project_list_by_research_line", {{"researchLineId"}}, project_list_by_research_line});
  registry.add({"project_get", {{"id"}}, project_get});
  registry.add({"project_create",
                {{"input",
                  Kind::Object,
                  {{"name", Kind::Text},
                   {"description", Kind::OptionalText},
                   {"researchLineId", Kind::Text}}}},
                project_create});
  registry.add({"project_update",
                {{"input",
                  Kind::Object,
                  {{"id", Kind::Text}, {"name", Kind::Text}, {"description", Kind::OptionalText}}}},
                project_update});
  registry.add({"project_delete", {{"id"}}, project_delete});
}

}  // namespace nembrel::commands
