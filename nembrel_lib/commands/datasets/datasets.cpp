// Datasets and their numbered, append-only versions. A version keeps the whole table as two
// compact JSON texts (`columns_json`, `rows_json`) written by the one JSON writer, so cells
// keep their JSON kind (integers stay integers) and nested objects come out with sorted keys.
//
// Writing a version runs in one transaction under the DbState lock, which is what keeps two
// dataset_add_version calls from picking the same number. The table is encoded before the
// lock is taken: the largest piece of work needs no store.
#include <string>

#include "nembrel_lib/commands/datasets/export_file.h"
#include "nembrel_lib/commands/datasets/table_encoding.h"
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands {
namespace {

struct DatasetCreateInput {
  std::string experiment_id;
  std::string name;
  std::string file_name;
  const json::array* columns = nullptr;
  const json::array* rows = nullptr;
  static constexpr auto fields = std::tuple{
      field("experimentId", &DatasetCreateInput::experiment_id),
      field("name", &DatasetCreateInput::name), field("fileName", &DatasetCreateInput::file_name),
      field("columns", &DatasetCreateInput::columns), field("rows", &DatasetCreateInput::rows)};
};

struct DatasetAddVersionInput {
  std::string dataset_id;
  std::string file_name;
  const json::array* columns = nullptr;
  const json::array* rows = nullptr;
  std::optional<std::string> note;
  static constexpr auto fields = std::tuple{field("datasetId", &DatasetAddVersionInput::dataset_id),
                                            field("fileName", &DatasetAddVersionInput::file_name),
                                            field("columns", &DatasetAddVersionInput::columns),
                                            field("rows", &DatasetAddVersionInput::rows),
                                            field("note", &DatasetAddVersionInput::note)};
};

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

Result<json::value> dataset_list(Call& call, const ExperimentIdArg& args) {
  auto rows = NEMBREL_TRY(db::query_all(
      call.db(), "SELECT * FROM dataset WHERE experiment_id = ?1 ORDER BY updated_at DESC",
      {args.experiment_id}));
  for (auto& row : rows) NEMBREL_TRY(attach_latest_version(call.db(), row.as_object()));
  return rows;
}

// The datasets of an experiment as their chips need them: each row with `latestVersion` as a
// version summary (no columns_json, no rows_json), so listing never moves whole tables.
Result<json::value> dataset_list_summaries(Call& call, const ExperimentIdArg& args) {
  auto rows = NEMBREL_TRY(db::query_all(
      call.db(), "SELECT * FROM dataset WHERE experiment_id = ?1 ORDER BY updated_at DESC",
      {args.experiment_id}));
  for (auto& row : rows) {
    auto& dataset = row.as_object();
    auto id = dataset["id"].is_string() ? std::string(dataset["id"].get_string()) : std::string();
    auto latest = NEMBREL_TRY(db::query_one(
        call.db(),
        "SELECT id, dataset_id, version_number, file_name, row_count, note, created_at\n"
        "FROM dataset_version WHERE dataset_id = ?1 ORDER BY version_number DESC LIMIT 1",
        {id}, dataset.storage()));
    dataset["latestVersion"] = latest ? json::value(std::move(*latest)) : json::value(nullptr);
  }
  return rows;
}

Result<json::value> dataset_get(Call& call, const IdArg& args) {
  auto row = NEMBREL_TRY(find_row(call.db(), Table::Dataset, args.id));
  if (!row) return json::value(nullptr);
  NEMBREL_TRY(attach_latest_version(call.db(), *row));
  return json::value(std::move(*row));
}

Result<json::value> dataset_get_version(Call& call, const VersionIdArg& args) {
  return row_or_null(call.db(), Table::DatasetVersion, args.version_id);
}

Result<json::value> dataset_list_versions(Call& call, const DatasetIdArg& args) {
  return NEMBREL_TRY(db::query_all(
      call.db(),
      "SELECT id, dataset_id, version_number, file_name, row_count, note, created_at\n"
      "FROM dataset_version WHERE dataset_id = ?1 ORDER BY version_number DESC",
      {args.dataset_id}));
}

// A dataset never exists without its first version: a table the store refuses (too big, say)
// leaves nothing behind.
Result<json::value> dataset_create(Call& call, const Input<DatasetCreateInput>& args) {
  const auto& in = args.input;
  auto table = NEMBREL_TRY(datasets::encode_table("dataset_create", *in.columns, *in.rows));
  return call.write([&](db::Connection& conn) -> Result<json::value> {
    const std::string at = now();
    const std::string dataset_id = new_uuid();
    NEMBREL_TRY(db::execute(conn,
                            "INSERT INTO dataset (id, experiment_id, name, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?4)",
                            {dataset_id, in.experiment_id, in.name, at}));
    const std::string version_id = new_uuid();
    NEMBREL_TRY(datasets::insert_version(conn, {.id = version_id,
                                                .dataset_id = dataset_id,
                                                .version_number = 1,
                                                .file_name = in.file_name,
                                                .table = table,
                                                .note = std::nullopt,
                                                .created_at = at}));
    auto dataset = NEMBREL_TRY(find_row(conn, Table::Dataset, dataset_id));
    if (!dataset) return fail(ErrorKind::NotFound, messages::kNotFound);
    auto version = NEMBREL_TRY(datasets::read_back_version(conn, version_id, std::move(table)));
    // In the version's storage, so that its texts move in rather than being copied.
    json::object reply(*dataset, json::storage_ptr());
    reply["latestVersion"] = version ? json::value(std::move(*version)) : json::value(nullptr);
    return json::value(std::move(reply));
  });
}

Result<json::value> dataset_add_version(Call& call, const Input<DatasetAddVersionInput>& args) {
  const auto& in = args.input;
  auto table = NEMBREL_TRY(datasets::encode_table("dataset_add_version", *in.columns, *in.rows));
  return call.write([&](db::Connection& conn) -> Result<json::value> {
    const std::string at = now();
    const int64_t next = NEMBREL_TRY(datasets::next_version_number(conn, in.dataset_id));
    const std::string version_id = new_uuid();
    NEMBREL_TRY(datasets::insert_version(conn, {.id = version_id,
                                                .dataset_id = in.dataset_id,
                                                .version_number = next,
                                                .file_name = in.file_name,
                                                .table = table,
                                                .note = in.note,
                                                .created_at = at}));
    NEMBREL_TRY(
        db::execute(conn, "UPDATE dataset SET updated_at = ?1 WHERE id = ?2", {at, in.dataset_id}));
    auto version = NEMBREL_TRY(datasets::read_back_version(conn, version_id, std::move(table)));
    if (!version) return fail(ErrorKind::NotFound, messages::kNotFound);
    return json::value(std::move(*version));
  });
}

Result<json::value> dataset_delete(Call& call, const IdArg& args) {
  NEMBREL_TRY(db::execute(call.db(), "DELETE FROM dataset WHERE id = ?1", {args.id}));
  return ok_reply();
}

}  // namespace

void register_datasets(Registry& registry) {
  registry.add(command<ExperimentIdArg>("dataset_list", Access::Read, dataset_list));
  registry.add(
      command<ExperimentIdArg>("dataset_list_summaries", Access::Read, dataset_list_summaries));
  registry.add(command<IdArg>("dataset_get", Access::Read, dataset_get));
  registry.add(command<VersionIdArg>("dataset_get_version", Access::Read, dataset_get_version));
  registry.add(command<DatasetIdArg>("dataset_list_versions", Access::Read, dataset_list_versions));
  registry.add(command<Input<DatasetCreateInput>>("dataset_create", Access::Phased, dataset_create,
                                                  {.writes = Writes::Yes}));
  registry.add(command<Input<DatasetAddVersionInput>>(
      "dataset_add_version", Access::Phased, dataset_add_version, {.writes = Writes::Yes}));
  registry.add(command<IdArg>("dataset_delete", Access::Write, dataset_delete));
  datasets::register_exports(registry);
}

}  // namespace nembrel::commands
