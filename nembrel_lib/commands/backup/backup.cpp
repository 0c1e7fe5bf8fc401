// Project backup files (extension "nembrel"): a project with its experiments, notes, datasets
// with every version, visualizations and the experiments' tags, as one pretty-printed JSON
// object with sorted keys. A project with attachments is written as a zip container whose first
// entry is that same JSON and whose other entries carry the attachments
// (attachments/backup_container.h); the import tells the two forms apart by the file's first
// bytes and reads both.
//
// Export reads only the proposed file name before the save dialog; after it, one read phase
// reads the JSON and the attachments and writes the file (0600 from the start), so the file is
// one consistent picture and the store is free while the dialog is open. Import opens the chosen
// file once, refusing anything but a regular file, and reads and parses its JSON before taking
// the store; then one write phase creates a new project with new ids for everything and, for a
// container, streams its attachments in: a backup that fails half-way (a required value
// missing, a bad status, a damaged or oversized entry) leaves nothing behind. Imported
// experiments, notes and datasets get their full-text rows, so what is imported can be found.
//
// A backup file is outside input: every value from it is bound as a parameter, a part that is
// missing or of the wrong JSON kind counts as empty, and no value shapes a statement.
#include <map>

#include "nembrel_lib/commands/attachments/backup_container.h"
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/commands/tags/tags.h"
#include "nembrel_lib/platform/files.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands {
namespace {

const host::DialogFilter kBackupFilter{.name = "nembrel backup", .extensions = {"nembrel"}};

// The only command that names a research line it may not find.
constexpr const char* kResearchLineNotFound = "Linea di ricerca non trovata";

// The records under one project, each kind in one statement: the subqueries keep the SQL text
// fixed (so it is prepared once) and every row lands in the result it is returned in.
constexpr std::string_view kProjectExperiments = "SELECT * FROM experiment WHERE project_id = ?1";
constexpr std::string_view kProjectNotes =
    "SELECT * FROM note WHERE experiment_id IN (SELECT id FROM experiment WHERE project_id = ?1)";
constexpr std::string_view kProjectDatasets =
    "SELECT * FROM dataset WHERE experiment_id IN "
    "(SELECT id FROM experiment WHERE project_id = ?1)";
constexpr std::string_view kProjectDatasetVersions =
    "SELECT * FROM dataset_version WHERE dataset_id IN (SELECT d.id FROM dataset d "
    "JOIN experiment e ON e.id = d.experiment_id WHERE e.project_id = ?1)";
// Tags travel as (experiment, name) pairs: the import matches names to the tags already in
// its store, so a tag's own id means nothing there.
constexpr std::string_view kProjectExperimentTags =
    "SELECT et.experiment_id, t.name FROM experiment_tag et JOIN tag t ON t.id = et.tag_id "
    "WHERE et.experiment_id IN (SELECT id FROM experiment WHERE project_id = ?1) "
    "ORDER BY et.experiment_id, t.name";
constexpr std::string_view kProjectVisualizations =
    "SELECT * FROM visualization WHERE experiment_id IN "
    "(SELECT id FROM experiment WHERE project_id = ?1)";

// The proposed file name: the project's name with / \ ? % * : | " < > turned into '-'.
std::string default_file_name(const json::object& project) {
  const auto* name = project.if_contains("name");
  std::string base = name && name->is_string() ? std::string(name->get_string()) : "progetto";
  for (char& c : base) {
    if (std::string_view("/\\?%*:|\"<>").find(c) != std::string_view::npos) c = '-';
  }
  return base + ".nembrel";
}

// The backup of `project_id`. Every record is read into one arena and the backup is built in
// it, so the records (tables of megabytes among them) move into it instead of being copied.
Result<json::object> read_backup(db::Connection& conn, const std::string& project_id) {
  json::storage_ptr arena = json::make_shared_resource<json::monotonic_resource>();
  auto project =
      NEMBREL_TRY(db::query_one(conn, "SELECT * FROM project WHERE id = ?1", {project_id}, arena));
  if (!project) return fail(ErrorKind::NotFound, messages::kProjectNotFound);
  json::object backup(arena);
  backup.emplace("backupVersion", 1);
  backup.emplace("datasetVersions",
                 NEMBREL_TRY(db::query_all(conn, kProjectDatasetVersions, {project_id}, arena)));
  backup.emplace("datasets",
                 NEMBREL_TRY(db::query_all(conn, kProjectDatasets, {project_id}, arena)));
  // An addition to the original layout: readers that know only the other keys skip it.
  backup.emplace("experimentTags",
                 NEMBREL_TRY(db::query_all(conn, kProjectExperimentTags, {project_id}, arena)));
  backup.emplace("experiments",
                 NEMBREL_TRY(db::query_all(conn, kProjectExperiments, {project_id}, arena)));
  backup.emplace("exportedAt", now());
  backup.emplace("notes", NEMBREL_TRY(db::query_all(conn, kProjectNotes, {project_id}, arena)));
  backup.emplace("project", std::move(*project));
  backup.emplace("visualizations",
                 NEMBREL_TRY(db::query_all(conn, kProjectVisualizations, {project_id}, arena)));
  return backup;
}

// The proposed file name is all that is read before the dialog, and the store is free while
// the user picks where the file goes. After it, one read phase reads the records and streams
// the attachments into the container, so the file shows one moment of the store.
Result<json::value> backup_export_project(Call& call, const ProjectIdArg& args) {
  const std::string file_name =
      NEMBREL_TRY(call.read([&](db::Connection& conn) -> Result<std::string> {
        auto project = NEMBREL_TRY(
            db::query_one(conn, "SELECT * FROM project WHERE id = ?1", {args.project_id}));
        if (!project) return fail(ErrorKind::NotFound, messages::kProjectNotFound);
        return default_file_name(*project);
      }));
  auto path = call.app.host.show_dialog(
      {.kind = host::DialogKind::SaveFile, .filters = {kBackupFilter}, .default_name = file_name});
  if (!path) return json::object{{"ok", false}};
  NEMBREL_TRY(call.read([&](db::Connection& conn) -> Status {
    const auto backup = NEMBREL_TRY(read_backup(conn, args.project_id));
    const std::string text = write_json(backup, JsonStyle::Pretty);
    // Attachments travel in a container around the same JSON (backup_container.h).
    if (NEMBREL_TRY(attachments::project_has_attachments(conn, args.project_id))) {
      return attachments::write_backup_container(conn, args.project_id, *path, text);
    }
    // A backup holds the whole project: readable by its owner only, even when it replaces an
    // older file that others could read.
    return platform::write_file(*path, text, {.new_file = 0600, .keep_existing = false});
  }));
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

// One dataset version of a backup under its new ids. Its two JSON texts (megabytes each) are
// bound where the parsed backup holds them, which outlives the statement, instead of being
// copied by SQLite first.
Status insert_version(db::Connection& conn, const json::object& v, const std::string& id,
                      const std::string& dataset_id) {
  auto stmt = NEMBREL_TRY(db::Statement::prepare(
      conn,
      "INSERT INTO dataset_version (id, dataset_id, version_number, file_name, columns_json, "
      "rows_json, row_count, note, created_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  NEMBREL_TRY(
      stmt.bind({id, dataset_id, integer(v, "version_number"), text(v, "file_name"), nullptr,
                 nullptr, integer(v, "row_count"), text(v, "note"), text(v, "created_at")}));
  for (const auto& [index, key] : {std::pair{5, "columns_json"}, std::pair{6, "rows_json"}}) {
    const auto* t = v.if_contains(key);
    if (!t || !t->is_string()) continue;  // stays NULL, as the store then refuses
    const auto& s = t->get_string();
    if (sqlite3_bind_text64(stmt.handle(), index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8) !=
        SQLITE_OK) {
      return fail(ErrorKind::Store, conn.error_message());
    }
  }
  while (NEMBREL_TRY(stmt.step())) {
  }
  return success();
}

// Writes the whole backup as a new project under `research_line` (none when absent); returns
// its id, and the new id of each experiment in `experiments_out` when given. Runs inside the
// caller's transaction under the DbState lock.
Result<std::string> import_backup(db::Connection& conn, const json::object& backup,
                                  const std::optional<std::string>& research_line,
                                  IdMap* experiments_out = nullptr) {
  const std::string at = now();
  const std::string project_id = new_uuid();
  static const json::object kNoObject;
  const auto* p = backup.if_contains("project");
  const json::object& project = p && p->is_object() ? p->get_object() : kNoObject;
  NEMBREL_TRY(db::execute(
      conn,
      "INSERT INTO project (id, name, description, research_line_id, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
      {project_id, std::string(text_or_empty(project, "name")) + messages::kImportedSuffix,
       text(project, "description"), research_line, at}));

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
        return success();
      }));

  // Tags of experiments that are not in the backup, and names that are not text, are skipped;
  // a backup written before tags were carried has none.
  std::map<std::string, std::vector<std::string>> tag_names;
  NEMBREL_TRY(
      for_each_object(array_at(backup, "experimentTags"), [&](const json::object& t) -> Status {
        const std::string* experiment = mapped(experiments, t, "experiment_id");
        const auto* name = t.if_contains("name");
        if (experiment && name && name->is_string()) {
          tag_names[*experiment].emplace_back(name->get_string());
        }
        return success();
      }));
  for (const auto& [experiment, names] : tag_names) {
    NEMBREL_TRY(tags::set_experiment_tags(conn, experiment, names));
  }

  NEMBREL_TRY(for_each_object(array_at(backup, "notes"), [&](const json::object& n) -> Status {
    const std::string* experiment = mapped(experiments, n, "experiment_id");
    if (!experiment) return success();
    const std::string id = new_uuid();
    NEMBREL_TRY(db::execute(
        conn,
        "INSERT INTO note (id, experiment_id, body, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        {id, *experiment, text(n, "body"), text(n, "created_at"), text(n, "updated_at")}));
    return success();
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
    return success();
  }));

  NEMBREL_TRY(
      for_each_object(array_at(backup, "datasetVersions"), [&](const json::object& v) -> Status {
        const std::string* dataset = mapped(datasets, v, "dataset_id");
        if (!dataset) return success();
        return insert_version(conn, v, new_uuid(), *dataset);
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
  if (experiments_out) *experiments_out = std::move(experiments);
  return project_id;
}

// The research line that receives an imported project. Without one the project belongs to no
// line, and the sidebar shows it apart so it is not lost from sight.
struct BackupImportArgs {
  std::optional<std::string> research_line_id;
  static constexpr auto fields =
      std::tuple{field("researchLineId", &BackupImportArgs::research_line_id)};
};

Status require_research_line(db::Connection& conn, const std::string& id) {
  auto line = NEMBREL_TRY(find_row(conn, Table::ResearchLine, id));
  if (!line) return fail(ErrorKind::NotFound, kResearchLineNotFound);
  return success();
}

// The dialog and the reading of the file come first, without the store; the import itself is
// one write phase, so a backup failing half-way leaves nothing. A named line is checked before
// the dialog opens, so the user does not choose a file for an import that cannot happen, and
// again in the write phase, since it may have gone meanwhile.
Result<json::value> backup_import_project(Call& call, const BackupImportArgs& args) {
  const auto& line = args.research_line_id;
  if (line) {
    NEMBREL_TRY(
        call.read([&](db::Connection& conn) { return require_research_line(conn, *line); }));
  }
  auto path =
      call.app.host.show_dialog({.kind = host::DialogKind::OpenFile, .filters = {kBackupFilter}});
  if (!path) return json::value(nullptr);
  // Opened once: the kind of file is judged, and the whole of it read, on that descriptor.
  auto file = NEMBREL_TRY(platform::open_regular_file(*path));
  std::optional<attachments::BackupContainer> container;
  if (attachments::looks_like_container(file)) {
    container.emplace(NEMBREL_TRY(attachments::BackupContainer::open(std::move(file))));
  }
  auto parsed = NEMBREL_TRY(parse_json(container ? NEMBREL_TRY(container->backup_json())
                                                 : NEMBREL_TRY(platform::read_contents(file))));
  static const json::object kEmpty;
  const json::object& backup = parsed.is_object() ? parsed.get_object() : kEmpty;

  return call.write([&](db::Connection& conn) -> Result<json::value> {
    if (line) NEMBREL_TRY(require_research_line(conn, *line));
    IdMap experiments;
    const std::string project_id = NEMBREL_TRY(import_backup(conn, backup, line, &experiments));
    if (container) NEMBREL_TRY(container->import_attachments(conn, experiments));
    return row_or_null(conn, Table::Project, project_id);
  });
}

}  // namespace

void register_backup(Registry& registry) {
  registry.add(
      command<ProjectIdArg>("backup_export_project", Access::Phased, backup_export_project));
  registry.add(command<BackupImportArgs>("backup_import_project", Access::Phased,
                                         backup_import_project, {.writes = Writes::Yes}));
}

}  // namespace nembrel::commands
