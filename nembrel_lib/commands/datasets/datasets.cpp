// Datasets and their numbered, append-only versions. A version keeps the whole table as two
// compact JSON texts (`columns_json`, `rows_json`) written by the one JSON writer, so cells
// keep their JSON kind (integers stay integers) and nested objects come out with sorted keys.
//
// Writing a version runs in one transaction under the DbState lock, which is what keeps two
// dataset_add_version calls from picking the same number. The table is encoded before the
// lock is taken: the largest piece of work needs no store.
//
// A large upload may name its new dataset or version itself (`id`) and ask for a reply without
// the table it just sent (`summary`): the interface then never receives tens of megabytes back,
// and "Annulla" can withdraw the upload by that id (dataset_upload_cancel) even while the table
// is still on its way. Withdrawing reaches only what such an upload wrote itself, and only while
// nothing has been built on it: never a dataset or version made any other way.
#include <chrono>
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
  std::optional<std::string> id;
  std::optional<bool> summary;
  static constexpr auto fields =
      std::tuple{field("experimentId", &DatasetCreateInput::experiment_id),
                 field("name", &DatasetCreateInput::name),
                 field("fileName", &DatasetCreateInput::file_name),
                 field("columns", &DatasetCreateInput::columns),
                 field("rows", &DatasetCreateInput::rows),
                 field("id", &DatasetCreateInput::id),
                 field("summary", &DatasetCreateInput::summary)};
};

struct DatasetAddVersionInput {
  std::string dataset_id;
  std::string file_name;
  const json::array* columns = nullptr;
  const json::array* rows = nullptr;
  std::optional<std::string> note;
  std::optional<std::string> id;
  std::optional<bool> summary;
  static constexpr auto fields = std::tuple{field("datasetId", &DatasetAddVersionInput::dataset_id),
                                            field("fileName", &DatasetAddVersionInput::file_name),
                                            field("columns", &DatasetAddVersionInput::columns),
                                            field("rows", &DatasetAddVersionInput::rows),
                                            field("note", &DatasetAddVersionInput::note),
                                            field("id", &DatasetAddVersionInput::id),
                                            field("summary", &DatasetAddVersionInput::summary)};
};

constexpr std::string_view kNilUuid = "00000000-0000-0000-0000-000000000000";

// The texts of this family's own refusals.
constexpr const char* kNilChosenId = "the id must not be the nil UUID";
constexpr const char* kUploadSettled =
    "only an upload still in flight can be withdrawn, and this id names finished data";

// A caller-chosen id must look like the store's own ids, which are never the nil UUID.
Status check_chosen_id(std::string_view command, std::string_view id) {
  if (is_uuid_text(id) && id != kNilUuid) return success();
  return fail(ErrorKind::InvalidInput,
              "invalid argument `id` for command `" + std::string(command) +
                  "`: " + (id == kNilUuid ? kNilChosenId : messages::kBadChosenId));
}

// The id a new record gets: the caller's, checked, or a fresh one.
Result<std::string> chosen_or_new_id(std::string_view command,
                                     const std::optional<std::string>& chosen) {
  if (!chosen) return new_uuid();
  NEMBREL_TRY(check_chosen_id(command, *chosen));
  return *chosen;
}

// Refuses a write whose caller-chosen id was withdrawn before the write arrived. Runs inside
// the write's transaction, so a cancel is either before it (refused here) or after it (the
// cancel then deletes what was written); nothing withdrawn is ever kept.
Status refuse_if_withdrawn(db::Connection& conn, std::string_view id) {
  auto row = NEMBREL_TRY(db::query_one(conn, "SELECT 1 FROM upload_withdrawn WHERE id = ?1", {id}));
  if (row) return fail(ErrorKind::InvalidInput, messages::kUploadWithdrawn);
  return success();
}

// The records named uploads wrote in this process, which their "Annulla" may still take back:
// the answer of an upload can be on its way to the page when the user cancels. The table is a
// temporary one, kept with the connection, so it lives exactly as long as the process that can
// have uploads in flight; a record older than kUploadAnswerWindow is past withdrawing.
constexpr std::chrono::minutes kUploadAnswerWindow{10};
enum class Upload { Dataset, Version };

Status keep_upload_ledger(db::Connection& conn) {
  NEMBREL_TRY(db::execute(conn,
                          "CREATE TEMP TABLE IF NOT EXISTS upload_written ("
                          "id TEXT PRIMARY KEY, kind TEXT NOT NULL, written_at TEXT NOT NULL)"));
  const auto oldest = std::chrono::system_clock::now() - kUploadAnswerWindow;
  NEMBREL_TRY(db::execute(conn, "DELETE FROM upload_written WHERE written_at < ?1",
                          {format_timestamp(oldest)}));
  return success();
}

// Inside the upload's own write, so the entry exists exactly when the record does.
Status record_upload(db::Connection& conn, std::string_view id, Upload kind) {
  NEMBREL_TRY(keep_upload_ledger(conn));
  NEMBREL_TRY(db::execute(conn,
                          "INSERT INTO upload_written (id, kind, written_at) VALUES (?1, ?2, ?3)",
                          {id, kind == Upload::Dataset ? "dataset" : "version", now()}));
  return success();
}

// A version as a summary: the row without its two table texts.
json::object without_table(json::object version) {
  version.erase("columns_json");
  version.erase("rows_json");
  return version;
}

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
  const std::string dataset_id = NEMBREL_TRY(chosen_or_new_id("dataset_create", in.id));
  auto table = NEMBREL_TRY(datasets::encode_table("dataset_create", *in.columns, *in.rows));
  return call.write([&](db::Connection& conn) -> Result<json::value> {
    if (in.id) NEMBREL_TRY(refuse_if_withdrawn(conn, dataset_id));
    const std::string at = now();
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
    if (in.id) NEMBREL_TRY(record_upload(conn, dataset_id, Upload::Dataset));
    auto dataset = NEMBREL_TRY(find_row(conn, Table::Dataset, dataset_id));
    if (!dataset) return fail(ErrorKind::NotFound, messages::kNotFound);
    auto version = NEMBREL_TRY(datasets::read_back_version(conn, version_id, std::move(table)));
    if (version && in.summary.value_or(false)) version = without_table(std::move(*version));
    // In the version's storage, so that its texts move in rather than being copied.
    json::object reply(*dataset, json::storage_ptr());
    reply["latestVersion"] = version ? json::value(std::move(*version)) : json::value(nullptr);
    return json::value(std::move(reply));
  });
}

Result<json::value> dataset_add_version(Call& call, const Input<DatasetAddVersionInput>& args) {
  const auto& in = args.input;
  const std::string version_id = NEMBREL_TRY(chosen_or_new_id("dataset_add_version", in.id));
  auto table = NEMBREL_TRY(datasets::encode_table("dataset_add_version", *in.columns, *in.rows));
  return call.write([&](db::Connection& conn) -> Result<json::value> {
    if (in.id) NEMBREL_TRY(refuse_if_withdrawn(conn, version_id));
    const std::string at = now();
    const int64_t next = NEMBREL_TRY(datasets::next_version_number(conn, in.dataset_id));
    NEMBREL_TRY(datasets::insert_version(conn, {.id = version_id,
                                                .dataset_id = in.dataset_id,
                                                .version_number = next,
                                                .file_name = in.file_name,
                                                .table = table,
                                                .note = in.note,
                                                .created_at = at}));
    if (in.id) NEMBREL_TRY(record_upload(conn, version_id, Upload::Version));
    NEMBREL_TRY(
        db::execute(conn, "UPDATE dataset SET updated_at = ?1 WHERE id = ?2", {at, in.dataset_id}));
    auto version = NEMBREL_TRY(datasets::read_back_version(conn, version_id, std::move(table)));
    if (!version) return fail(ErrorKind::NotFound, messages::kNotFound);
    if (in.summary.value_or(false)) return json::value(without_table(std::move(*version)));
    return json::value(std::move(*version));
  });
}

Result<json::value> dataset_delete(Call& call, const IdArg& args) {
  NEMBREL_TRY(db::execute(call.db(), "DELETE FROM dataset WHERE id = ?1", {args.id}));
  return ok_reply();
}

// An upload's own record may be taken back while it is still as the upload left it: a dataset
// with only its first version, a version that is still its dataset's newest. Nothing else can
// have been pinned to it or built on it then.
Result<bool> still_as_uploaded(db::Connection& conn, std::string_view id, std::string_view kind) {
  auto row = NEMBREL_TRY(db::query_one(
      conn,
      kind == "dataset"
          ? "SELECT COUNT(*) = 1 FROM dataset_version WHERE dataset_id = ?1"
          : "SELECT v.version_number = (SELECT MAX(version_number) FROM dataset_version "
            "WHERE dataset_id = v.dataset_id) FROM dataset_version v WHERE v.id = ?1",
      {id}));
  return row && row->begin()->value().is_int64() && row->begin()->value().as_int64() == 1;
}

// "Annulla" of an upload that named its dataset or version. What that upload wrote goes; an id
// nothing was written under yet is remembered so that the upload, should it still arrive, is
// refused. Any other record is refused: withdrawing never deletes finished data. Remembered ids
// older than a day are dropped: no upload waits that long.
Result<json::value> dataset_upload_cancel(Call& call, const IdArg& args) {
  NEMBREL_TRY(check_chosen_id("dataset_upload_cancel", args.id));
  auto& conn = call.db();
  NEMBREL_TRY(keep_upload_ledger(conn));
  const auto day_ago = std::chrono::system_clock::now() - std::chrono::hours(24);
  NEMBREL_TRY(db::execute(conn, "DELETE FROM upload_withdrawn WHERE withdrawn_at < ?1",
                          {format_timestamp(day_ago)}));

  auto written =
      NEMBREL_TRY(db::query_one(conn, "SELECT kind FROM upload_written WHERE id = ?1", {args.id}));
  if (written) {
    const std::string kind(written->at("kind").as_string());
    if (!NEMBREL_TRY(still_as_uploaded(conn, args.id, kind))) {
      return fail(ErrorKind::InvalidInput, kUploadSettled);
    }
    NEMBREL_TRY(db::execute(conn,
                            kind == "dataset" ? "DELETE FROM dataset WHERE id = ?1"
                                              : "DELETE FROM dataset_version WHERE id = ?1",
                            {args.id}));
    NEMBREL_TRY(db::execute(conn, "DELETE FROM upload_written WHERE id = ?1", {args.id}));
    return ok_reply();
  }

  auto existing = NEMBREL_TRY(db::query_one(conn,
                                            "SELECT 1 FROM dataset WHERE id = ?1 UNION ALL "
                                            "SELECT 1 FROM dataset_version WHERE id = ?1",
                                            {args.id}));
  if (existing) return fail(ErrorKind::InvalidInput, kUploadSettled);
  NEMBREL_TRY(
      db::execute(conn, "INSERT OR IGNORE INTO upload_withdrawn (id, withdrawn_at) VALUES (?1, ?2)",
                  {args.id, now()}));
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
  registry.add(command<IdArg>("dataset_upload_cancel", Access::Write, dataset_upload_cancel));
  datasets::register_exports(registry);
}

}  // namespace nembrel::commands
