// Datasets and their numbered, append-only versions. A version keeps the whole table as two
// compact JSON texts (`columns_json`, `rows_json`) written by the one JSON writer, so cells
// keep their JSON kind (integers stay integers) and nested objects come out with sorted keys.
//
// Every command holds the DbState lock from its first statement to its last, which is what
// keeps two dataset_add_version calls from picking the same number.
#include <string>

#include "nembrel_lib/commands/datasets/table_encoding.h"
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/commands/search/search_index.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands {
namespace {

constexpr std::string_view kLatestVersion =
    "SELECT * FROM dataset_version WHERE dataset_id = ?1 ORDER BY version_number DESC LIMIT 1";

// Attaches `latestVersion` (null when there is none) to a dataset row. The version, tables and
// all, is read straight into the row's storage, so attaching it copies nothing.
Status attach_latest_version(db::Connection& conn, json::object& dataset) {
  auto id = dataset["id"].is_string() ? std::string(dataset["id"].get_string()) : std::string();
  auto latest = NEMBREL_TRY(db::query_one(conn, kLatestVersion, {id}, dataset.storage()));
  dataset["latestVersion"] = latest ? json::value(std::move(*latest)) : json::value(nullptr);
  return success();
}

Result<json::value> dataset_list(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  auto rows = NEMBREL_TRY(
      db::query_all(*db, "SELECT * FROM dataset WHERE experiment_id = ?1 ORDER BY updated_at DESC",
                    {args.text("experimentId")}));
  for (auto& row : rows) NEMBREL_TRY(attach_latest_version(*db, row.as_object()));
  return rows;
}

Result<json::value> dataset_get(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  auto row =
      NEMBREL_TRY(db::query_one(*db, "SELECT * FROM dataset WHERE id = ?1", {args.text("id")}));
  if (!row) return json::value(nullptr);
  NEMBREL_TRY(attach_latest_version(*db, *row));
  return json::value(std::move(*row));
}

Result<json::value> dataset_get_version(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  auto row = NEMBREL_TRY(
      db::query_one(*db, "SELECT * FROM dataset_version WHERE id = ?1", {args.text("versionId")}));
  if (!row) return json::value(nullptr);
  return json::value(std::move(*row));
}

Result<json::value> dataset_list_versions(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  return NEMBREL_TRY(db::query_all(
      *db,
      "SELECT id, dataset_id, version_number, file_name, row_count, note, created_at\n"
      "FROM dataset_version WHERE dataset_id = ?1 ORDER BY version_number DESC",
      {args.text("datasetId")}));
}

Result<json::value> dataset_create(AppContext& ctx, const Args& args) {
  auto in = args.input();
  // Encoded before the lock: the largest piece of work needs no store.
  auto table = NEMBREL_TRY(datasets::encode_table("dataset_create", in));
  auto db = NEMBREL_TRY(ctx.db.lock());
  db::Connection& conn = *db;
  const std::string at = now();
  const std::string dataset_id = new_uuid();
  const std::string experiment_id = in.text("experimentId");
  const std::string name = in.text("name");
  // A dataset never exists without its first version: a table the store refuses (too big, say)
  // leaves nothing behind.
  auto tx = NEMBREL_TRY(db::Transaction::begin(conn));
  NEMBREL_TRY(db::execute(conn,
                          "INSERT INTO dataset (id, experiment_id, name, created_at, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?4)",
                          {dataset_id, experiment_id, name, at}));
  const std::string version_id = new_uuid();
  NEMBREL_TRY(datasets::insert_version(conn, {.id = version_id,
                                              .dataset_id = dataset_id,
                                              .version_number = 1,
                                              .file_name = in.text("fileName"),
                                              .table = table,
                                              .note = std::nullopt,
                                              .created_at = at}));
  const std::string project_id = search_index::project_of_experiment(conn, experiment_id);
  NEMBREL_TRY(
      search_index::add(conn, search_index::EntityType::Dataset, dataset_id, project_id, name, ""));
  NEMBREL_TRY(tx.commit());
  auto dataset =
      NEMBREL_TRY(db::query_one(conn, "SELECT * FROM dataset WHERE id = ?1", {dataset_id}));
  if (!dataset) return fail(messages::kNotFound);
  auto version = NEMBREL_TRY(datasets::read_back_version(conn, version_id, std::move(table)));
  // In the version's storage, so that its texts move in rather than being copied.
  json::object reply(*dataset, json::storage_ptr());
  reply["latestVersion"] = version ? json::value(std::move(*version)) : json::value(nullptr);
  return json::value(std::move(reply));
}

Result<json::value> dataset_add_version(AppContext& ctx, const Args& args) {
  auto in = args.input();
  auto table = NEMBREL_TRY(datasets::encode_table("dataset_add_version", in));
  auto db = NEMBREL_TRY(ctx.db.lock());
  db::Connection& conn = *db;
  const std::string at = now();
  const std::string dataset_id = in.text("datasetId");
  const int64_t next = NEMBREL_TRY(datasets::next_version_number(conn, dataset_id));
  const std::string version_id = new_uuid();
  NEMBREL_TRY(datasets::insert_version(conn, {.id = version_id,
                                              .dataset_id = dataset_id,
                                              .version_number = next,
                                              .file_name = in.text("fileName"),
                                              .table = table,
                                              .note = in.optional_text("note"),
                                              .created_at = at}));
  NEMBREL_TRY(
      db::execute(conn, "UPDATE dataset SET updated_at = ?1 WHERE id = ?2", {at, dataset_id}));
  auto version = NEMBREL_TRY(datasets::read_back_version(conn, version_id, std::move(table)));
  if (!version) return fail(messages::kNotFound);
  return json::value(std::move(*version));
}

Result<json::value> dataset_delete(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  const std::string id = args.text("id");
  NEMBREL_TRY(search_index::remove(*db, search_index::EntityType::Dataset, id));
  NEMBREL_TRY(db::execute(*db, "DELETE FROM dataset WHERE id = ?1", {id}));
  return json::object{{"ok", true}};
}

}  // namespace

void register_datasets(Registry& registry) {
  registry.add({"dataset_list", {{"experimentId"}}, dataset_list});
  registry.add({"dataset_get", {{"id"}}, dataset_get});
  registry.add({"dataset_get_version", {{"versionId"}}, dataset_get_version});
  registry.add({"dataset_list_versions", {{"datasetId"}}, dataset_list_versions});
  registry.add({"dataset_create",
                {{"input",
                  Kind::Object,
                  {{"experimentId", Kind::Text},
                   {"name", Kind::Text},
                   {"fileName", Kind::Text},
                   {"columns", Kind::Array},
                   {"rows", Kind::Array}}}},
                dataset_create});
  registry.add({"dataset_add_version",
                {{"input",
                  Kind::Object,
                  {{"datasetId", Kind::Text},
                   {"fileName", Kind::Text},
                   {"columns", Kind::Array},
                   {"rows", Kind::Array},
                   {"note", Kind::OptionalText}}}},
                dataset_add_version});
  registry.add({"dataset_delete", {{"id"}}, dataset_delete});
}

}  // namespace nembrel::commands
