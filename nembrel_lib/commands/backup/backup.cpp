// Project backup files (extension "nembrel"): a project with its experiments, notes, datasets
// with every version, and visualizations, as one pretty-printed JSON object with sorted keys.
//
// Export reads everything under the DbState lock and keeps it through the save dialog and the
// write, so the file is one consistent picture. Import reads and parses the file before taking
// the lock, then writes a new project with new ids for everything in one transaction: a backup
// that fails half-way (a required value missing, a bad status) leaves nothing behind. Imported
// experiments, notes and datasets get their full-text rows, so what is imported can be found.
//
// A backup file is outside input: every value from it is bound as a parameter, a part that is
// missing or of the wrong JSON kind counts as empty, and no value shapes a statement.
#include <map>

#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/commands/search/search_index.h"
#include "nembrel_lib/platform/files.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands {
namespace {

const host::DialogFilter kBackupFilter{.name = "nembrel backup", .extensions = {"nembrel"}};

// SQLite caps the number of bound values per statement; larger id lists go in slices.
constexpr size_t kIdsPerQuery = 500;

// "SELECT * FROM {table} WHERE {column} IN (?,?,...)" over `ids`, in slices. Table and column
// names come from this file only.
Result<json::array> fetch_in(db::Connection& conn, std::string_view table, std::string_view column,
                             const std::vector<std::string>& ids) {
  json::array out;
  for (size_t start = 0; start < ids.size(); start += kIdsPerQuery) {
    size_t end = std::min(ids.size(), start + kIdsPerQuery);
    std::string sql =
        "SELECT * FROM " + std::string(table) + " WHERE " + std::string(column) + " IN (";
    db::Params params;
    for (size_t i = start; i < end; ++i) {
      sql += i == start ? "?" : ",?";
      params.emplace_back(ids[i]);
    }
    sql += ")";
    for (auto& row : NEMBREL_TRY(db::query_all(conn, sql, params))) out.push_back(std::move(row));
  }
  return out;
}

std::vector<std::string> ids_of(const json::array& rows) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) {
    const auto* id = row.as_object().if_contains("id");
    ids.emplace_back(id && id->is_string() ? std::string(id->get_string()) : std::string());
  }
  return ids;
}

// The proposed file name: the project's name with / \ ? % * : | " < > turned into '-'.
std::string default_file_name(const json::object& project) {
  const auto* name = project.if_contains("name");
  std::string base = name && name->is_string() ? std::string(name->get_string()) : "progetto";
  for (char& c : base) {
    if (std::string_view("/\\?%*:|\"<>").find(c) != std::string_view::npos) c = '-';
  }
  return base + ".nembrel";
}

Result<json::value> backup_export_project(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  db::Connection& conn = *db;
  auto project = NEMBREL_TRY(
      db::query_one(conn, "SELECT * FROM project WHERE id = ?1", {args.text("projectId")}));
  if (!project) return fail(messages::kProjectNotFound);
  auto experiments = NEMBREL_TRY(db::query_all(
      conn, "SELECT * FROM experiment WHERE project_id = ?1", {args.text("projectId")}));
  const auto experiment_ids = ids_of(experiments);
  auto notes = NEMBREL_TRY(fetch_in(conn, "note", "experiment_id", experiment_ids));
  auto datasets = NEMBREL_TRY(fetch_in(conn, "dataset", "experiment_id", experiment_ids));
  auto versions = NEMBREL_TRY(fetch_in(conn, "dataset_version", "dataset_id", ids_of(datasets)));
  auto visualizations =
      NEMBREL_TRY(fetch_in(conn, "visualization", "experiment_id", experiment_ids));
  const std::string file_name = default_file_name(*project);
  json::object backup{{"backupVersion", 1},
                      {"datasetVersions", std::move(versions)},
                      {"datasets", std::move(datasets)},
                      {"experiments", std::move(experiments)},
                      {"exportedAt", now()},
                      {"notes", std::move(notes)},
                      {"project", std::move(*project)},
                      {"visualizations", std::move(visualizations)}};

  auto path = ctx.host.show_dialog(
      {.kind = host::DialogKind::SaveFile, .filters = {kBackupFilter}, .default_name = file_name});
  if (!path) return json::object{{"ok", false}};
  NEMBREL_TRY(platform::write_file(*path, write_json(backup, JsonStyle::Pretty)));
  return json::object{{"filePath", *path}, {"ok", true}};
}

// ---- import ----

const json::array kNoRows;

const json::array& array_at(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_array() ? v->get_array() : kNoRows;
}

// A text field as a parameter: the string, or NULL for anything else.
db::Param text(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v && v->is_string()) return std::string_view(v->get_string());
  return nullptr;
}

std::string_view text_or_empty(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string_view(v->get_string())
                             : std::string_view("");  // "" binds as text, a null view as NULL
}

// An integer field that fits 64 signed bits, else NULL.
db::Param integer(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v && v->is_int64()) return v->get_int64();
  if (v && v->is_uint64() && v->get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(v->get_uint64());
  }
  return nullptr;
}

// Old id -> new id; a later element with the same old id replaces the earlier mapping.
using IdMap = std::map<std::string, std::string, std::less<>>;

const std::string* mapped(const IdMap& map, const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_string()) return nullptr;
  auto it = map.find(std::string_view(v->get_string()));
  return it == map.end() ? nullptr : &it->second;
}

// Elements that are not objects carry nothing usable and are skipped.
template <typename Fn>
Status for_each_object(const json::array& rows, Fn fn) {
  for (const auto& row : rows) {
    if (row.is_object()) NEMBREL_TRY(fn(row.get_object()));
  }
  return success();
}

// Writes the whole backup as a new project; returns its id. Runs inside the caller's
// transaction under the DbState lock.
Result<std::string> import_backup(db::Connection& conn, const json::object& backup) {
  using search_index::EntityType;
  const std::string at = now();
  const std::string project_id = new_uuid();
  static const json::object kNoObject;
  const auto* p = backup.if_contains("project");
  const json::object& project = p && p->is_object() ? p->get_object() : kNoObject;
  NEMBREL_TRY(db::execute(
      conn,
      "INSERT INTO project (id, name, description, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?4)",
      {project_id, std::string(text_or_empty(project, "name")) + messages::kImportedSuffix,
       text(project, "description"), at}));

  IdMap experiments;
  NEMBREL_TRY(
      for_each_object(array_at(backup, "experiments"), [&](const json::object& e) -> Status {
        const std::string id = new_uuid();
        experiments[std::string(text_or_empty(e, "id"))] = id;
        NEMBREL_TRY(
            db::execute(conn,
                        "INSERT INTO experiment (id, project_id, title, hypothesis, status, "
                        "planned_date, created_at, updated_at)\n"
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                        {id, project_id, text(e, "title"), text(e, "hypothesis"), text(e, "status"),
                         text(e, "planned_date"), text(e, "created_at"), text(e, "updated_at")}));
        return search_index::add(conn, EntityType::Experiment, id, project_id,
                                 text_or_empty(e, "title"), text_or_empty(e, "hypothesis"));
      }));

  NEMBREL_TRY(for_each_object(array_at(backup, "notes"), [&](const json::object& n) -> Status {
    const std::string* experiment = mapped(experiments, n, "experiment_id");
    if (!experiment) return success();
    const std::string id = new_uuid();
    NEMBREL_TRY(db::execute(
        conn,
        "INSERT INTO note (id, experiment_id, body, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        {id, *experiment, text(n, "body"), text(n, "created_at"), text(n, "updated_at")}));
    return search_index::add(conn, EntityType::Note, id, project_id, "", text_or_empty(n, "body"));
  }));

  IdMap datasets;
  NEMBREL_TRY(for_each_object(array_at(backup, "datasets"), [&](const json::object& d) -> Status {
    const std::string* experiment = mapped(experiments, d, "experiment_id");
    if (!experiment) return success();
    const std::string id = new_uuid();
    datasets[std::string(text_or_empty(d, "id"))] = id;
    NEMBREL_TRY(db::execute(
        conn,
        "INSERT INTO dataset (id, experiment_id, name, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        {id, *experiment, text(d, "name"), text(d, "created_at"), text(d, "updated_at")}));
    return search_index::add(conn, EntityType::Dataset, id, project_id, text_or_empty(d, "name"),
                             "");
  }));

  NEMBREL_TRY(
      for_each_object(array_at(backup, "datasetVersions"), [&](const json::object& v) -> Status {
        const std::string* dataset = mapped(datasets, v, "dataset_id");
        if (!dataset) return success();
        NEMBREL_TRY(
            db::execute(conn,
                        "INSERT INTO dataset_version (id, dataset_id, version_number, file_name, "
                        "columns_json, rows_json, row_count, note, created_at)\n"
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                        {new_uuid(), *dataset, integer(v, "version_number"), text(v, "file_name"),
                         text(v, "columns_json"), text(v, "rows_json"), integer(v, "row_count"),
                         text(v, "note"), text(v, "created_at")}));
        return success();
      }));

  NEMBREL_TRY(
      for_each_object(array_at(backup, "visualizations"), [&](const json::object& z) -> Status {
        const std::string* experiment = mapped(experiments, z, "experiment_id");
        const std::string* dataset = mapped(datasets, z, "dataset_id");
        if (!experiment || !dataset) return success();
        // Pins are not carried over: version ids are new and the chart follows the latest.
        NEMBREL_TRY(db::execute(
            conn,
            "INSERT INTO visualization (id, experiment_id, dataset_id, locked_version_id, name, "
            "chart_type, config_json, created_at, updated_at)\n"
            "VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6, ?7, ?8)",
            {new_uuid(), *experiment, *dataset, text(z, "name"), text(z, "chart_type"),
             text(z, "config_json"), text(z, "created_at"), text(z, "updated_at")}));
        return success();
      }));
  return project_id;
}

Result<json::value> backup_import_project(AppContext& ctx, const Args&) {
  auto path =
      ctx.host.show_dialog({.kind = host::DialogKind::OpenFile, .filters = {kBackupFilter}});
  if (!path) return json::value(nullptr);
  auto parsed = NEMBREL_TRY(parse_json(NEMBREL_TRY(platform::read_file(*path))));
  static const json::object kEmpty;
  const json::object& backup = parsed.is_object() ? parsed.get_object() : kEmpty;

  auto db = NEMBREL_TRY(ctx.db.lock());
  auto tx = NEMBREL_TRY(db::Transaction::begin(*db));
  const std::string project_id = NEMBREL_TRY(import_backup(*db, backup));
  NEMBREL_TRY(tx.commit());
  auto project =
      NEMBREL_TRY(db::query_one(*db, "SELECT * FROM project WHERE id = ?1", {project_id}));
  return project ? json::value(std::move(*project)) : json::value(nullptr);
}

}  // namespace

void register_backup(Registry& registry) {
  registry.add({"backup_export_project", {{"projectId"}}, backup_export_project});
  registry.add({"backup_import_project", {}, backup_import_project});
}

}  // namespace nembrel::commands
