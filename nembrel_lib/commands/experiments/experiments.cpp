// Experiments: the unit of work inside a project. Each command keeps the experiment's
// full-text row in step with it, and creating one touches the project's updated_at.
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/commands/search/search_index.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands {
namespace {

using search_index::EntityType;

constexpr std::string_view kSelectById = "SELECT * FROM experiment WHERE id = ?1";

Result<json::value> read_back(db::Connection& conn, const std::string& id) {
  auto row = NEMBREL_TRY(db::query_one(conn, kSelectById, {id}));
  if (!row) return fail(messages::kNotFound);
  return json::value(std::move(*row));
}

Result<json::value> experiment_list(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  return NEMBREL_TRY(
      db::query_all(*db, "SELECT * FROM experiment WHERE project_id = ?1 ORDER BY updated_at DESC",
                    {args.text("projectId")}));
}

Result<json::value> experiment_get(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  auto row = NEMBREL_TRY(db::query_one(*db, kSelectById, {args.text("id")}));
  if (!row) return json::value(nullptr);
  return json::value(std::move(*row));
}

// Inserts the experiment as 'pianificato', adds its full-text row, then stamps the project
// with the same time. Each step runs only when the one before succeeded; none is undone.
Result<json::value> experiment_create(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  const auto input = args.input();
  const std::string id = new_uuid();
  const std::string at = now();
  const std::string project_id = input.text("projectId");
  const std::string title = input.text("title");
  const auto hypothesis = input.optional_text("hypothesis");
  NEMBREL_TRY(
      db::execute(*db,
                  "INSERT INTO experiment (id, project_id, title, hypothesis, status, "
                  "planned_date, created_at, updated_at) "
                  "VALUES (?1, ?2, ?3, ?4, 'pianificato', ?5, ?6, ?6)",
                  {id, project_id, title, hypothesis, input.optional_text("plannedDate"), at}));
  NEMBREL_TRY(search_index::add(*db, EntityType::Experiment, id, project_id, title,
                                hypothesis.value_or("")));
  NEMBREL_TRY(
      db::execute(*db, "UPDATE project SET updated_at = ?1 WHERE id = ?2", {at, project_id}));
  return read_back(*db, id);
}

// Replaces every editable column (an omitted hypothesis or planned date clears it), then the
// full-text row. A status outside the four values fails at the first statement, so neither
// changes. The project's updated_at is left alone.
Result<json::value> experiment_update(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  const auto input = args.input();
  const std::string id = input.text("id");
  const std::string title = input.text("title");
  const auto hypothesis = input.optional_text("hypothesis");
  NEMBREL_TRY(db::execute(
      *db,
      "UPDATE experiment SET title = ?1, hypothesis = ?2, status = ?3, "
      "planned_date = ?4, updated_at = ?5 WHERE id = ?6",
      {title, hypothesis, input.text("status"), input.optional_text("plannedDate"), now(), id}));
  NEMBREL_TRY(search_index::update_experiment(*db, id, title, hypothesis.value_or("")));
  return read_back(*db, id);
}

// Removes the full-text rows of the experiment's notes and datasets and its own row, then the
// experiment (notes, revisions, datasets, versions and visualizations go by cascade). The
// children's rows are found through their tables, so they must go before the delete.
Result<json::value> experiment_delete(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  const std::string id = args.text("id");
  NEMBREL_TRY(search_index::remove_experiment(*db, id));
  NEMBREL_TRY(db::execute(*db, "DELETE FROM experiment WHERE id = ?1", {id}));
  return json::object{{"ok", true}};
}

}  // namespace

void register_experiments(Registry& registry) {
  registry.add({"experiment_list", {{"projectId"}}, experiment_list});
  registry.add({"experiment_get", {{"id"}}, experiment_get});
  registry.add({"experiment_create",
                {{"input",
                  Kind::Object,
                  {{"projectId", Kind::Text},
                   {"title", Kind::Text},
                   {"hypothesis", Kind::OptionalText},
                   {"plannedDate", Kind::OptionalText}}}},
                experiment_create});
  registry.add({"experiment_update",
                {{"input",
                  Kind::Object,
                  {{"id", Kind::Text},
                   {"title", Kind::Text},
                   {"hypothesis", Kind::OptionalText},
                   {"status", Kind::Text},
                   {"plannedDate", Kind::OptionalText}}}},
                experiment_update});
  registry.add({"experiment_delete", {{"id"}}, experiment_delete});
}

}  // namespace nembrel::commands
