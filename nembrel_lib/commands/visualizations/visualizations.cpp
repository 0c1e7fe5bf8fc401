// Saved chart definitions. The back end neither checks nor interprets `chart_type` or the
// configuration: `config` (any JSON value, null included) is stored as compact JSON text with
// sorted keys and returned as that text. Every command runs under the DbState lock.
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands {
namespace {

Result<json::value> read_back(db::Connection& conn, const std::string& id) {
  auto row = NEMBREL_TRY(db::query_one(conn, "SELECT * FROM visualization WHERE id = ?1", {id}));
  if (!row) return fail(messages::kNotFound);
  return json::value(std::move(*row));
}

Result<json::value> visualization_list(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  return NEMBREL_TRY(db::query_all(
      *db, "SELECT * FROM visualization WHERE experiment_id = ?1 ORDER BY updated_at DESC",
      {args.text("experimentId")}));
}

Result<json::value> visualization_create(AppContext& ctx, const Args& args) {
  auto in = args.input();
  auto db = NEMBREL_TRY(ctx.db.lock());
  const std::string id = new_uuid();
  const std::string at = now();
  const std::string config = write_json(in.value("config"));
  NEMBREL_TRY(db::execute(
      *db,
      "INSERT INTO visualization (id, experiment_id, dataset_id, locked_version_id, name, "
      "chart_type, config_json, created_at, updated_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
      {id, in.text("experimentId"), in.text("datasetId"), in.optional_text("lockedVersionId"),
       in.text("name"), in.text("chartType"), config, at}));
  return read_back(*db, id);
}

Result<json::value> visualization_update(AppContext& ctx, const Args& args) {
  auto in = args.input();
  auto db = NEMBREL_TRY(ctx.db.lock());
  const std::string id = in.text("id");
  const std::string config = write_json(in.value("config"));
  // Every save rewrites the pin: an update without lockedVersionId unpins the chart.
  NEMBREL_TRY(db::execute(*db,
                          "UPDATE visualization SET name = ?1, chart_type = ?2, config_json = ?3, "
                          "locked_version_id = ?4, updated_at = ?5 WHERE id = ?6",
                          {in.text("name"), in.text("chartType"), config,
                           in.optional_text("lockedVersionId"), now(), id}));
  return read_back(*db, id);
}

Result<json::value> visualization_delete(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  NEMBREL_TRY(db::execute(*db, "DELETE FROM visualization WHERE id = ?1", {args.text("id")}));
  return json::object{{"ok", true}};
}

}  // namespace

void register_visualizations(Registry& registry) {
  registry.add({"visualization_list", {{"experimentId"}}, visualization_list});
  registry.add({"visualization_create",
                {{"input",
                  Kind::Object,
                  {{"experimentId", Kind::Text},
                   {"datasetId", Kind::Text},
                   {"lockedVersionId", Kind::OptionalText},
                   {"name", Kind::Text},
                   {"chartType", Kind::Text},
                   {"config", Kind::Any}}}},
                visualization_create});
  registry.add({"visualization_update",
                {{"input",
                  Kind::Object,
                  {{"id", Kind::Text},
                   {"name", Kind::Text},
                   {"chartType", Kind::Text},
                   {"config", Kind::Any},
                   {"lockedVersionId", Kind::OptionalText}}}},
                visualization_update});
  registry.add({"visualization_delete", {{"id"}}, visualization_delete});
}

}  // namespace nembrel::commands
