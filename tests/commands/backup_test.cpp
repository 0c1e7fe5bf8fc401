/*
 * Tests the project backup commands end to end through a TestApp. The fixture seeds project p1
 * with two experiments, a note, a dataset with two versions and a chart. export_project answers
 * the save dialog with a fresh file and checks the reply. import_text writes the given text to a
 * file and answers the open dialog with it. Each command takes its path from the next queued
 * dialog answer, so the answer is queued before every call. content() turns a project into rows
 * without ids, so an imported copy compares equal to p1.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "support/test_support.h"

namespace nembrel::commands {
namespace {

namespace fs = std::filesystem;

// Only for literals known to parse; the Result is unwrapped without checking for an error.
json::value parse(std::string_view text) { return parse_json(text).value(); }

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, because
// nothing is streamed into `s`.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class BackupTest : public ::testing::Test {
 protected:
  // The name 'A/B: C?' holds a slash, a colon and a question mark, so the export test can see how
  // they turn into a file name. v1 is the version the chart locks, and v2 has a note while v1 has
  // NULL.
  BackupTest() {
    auto& c = app.connection();
    for (const char* sql : {
             "INSERT INTO project (id, name, description, created_at, updated_at) "
             "VALUES ('p1', 'A/B: C?', 'desc', 't0', 't1')",
             "INSERT INTO experiment (id, project_id, title, hypothesis, status, planned_date, "
             "created_at, updated_at) VALUES ('e1', 'p1', 'Titolo', 'Ipotesi', 'in_corso', "
             "'2025-05-01', 't2', 't3')",
             "INSERT INTO experiment (id, project_id, title, created_at, updated_at) "
             "VALUES ('e2', 'p1', 'Secondo', 't4', 't5')",
             "INSERT INTO note (id, experiment_id, body, created_at, updated_at) "
             "VALUES ('n1', 'e1', 'nota sulla centrifuga', 't6', 't7')",
             "INSERT INTO dataset (id, experiment_id, name, created_at, updated_at) "
             "VALUES ('d1', 'e1', 'Misure', 't8', 't9')",
             "INSERT INTO dataset_version (id, dataset_id, version_number, file_name, "
             "columns_json, rows_json, row_count, note, created_at) VALUES ('v1', 'd1', 1, "
             "'a.csv', "
             "'[\"a\"]', '[[1]]', 1, NULL, 't10'), ('v2', 'd1', 2, 'b.csv', '[\"a\"]', '[[2]]', 1, "
             "'corretto', 't11')",
             "INSERT INTO visualization (id, experiment_id, dataset_id, locked_version_id, name, "
             "chart_type, config_json, created_at, updated_at) VALUES ('z1', 'e1', 'd1', 'v1', "
             "'Grafico', 'line', '{\"bins\":10}', 't12', 't13')",
         }) {
      // A failing insert is reported with the database's own message, and construction goes on.
      auto done = db::execute(c, sql);
      EXPECT_TRUE(done.ok()) << done.message();
    }
  }

  fs::path export_project(std::string_view id = "p1") {
    // The counter gives export-1, export-2 and so on, so a second export in the same test never
    // overwrites the first file.
    auto file = dir.path() / ("export-" + std::to_string(++exports) + ".nembrel");
    // Queued before the call because the command takes its save path from the next dialog answer.
    app.host().queue_dialog_answer(file.string());
    auto reply = app.ok("backup_export_project", json::object{{"projectId", id}});
    // A successful export replies with exactly the chosen path and ok true, with no other keys.
    EXPECT_EQ(reply, json::value(json::object{{"filePath", file.string()}, {"ok", true}}));
    return file;
  }

  // Every call writes the same import.nembrel again, so loops over cases reuse one file. `args`
  // carries optional keys such as researchLineId.
  Result<json::value> import_text(std::string_view text, json::object args = {}) {
    auto file = dir.path() / "import.nembrel";
    // The temporary stream is flushed and closed at the end of this statement, before the import
    // reads the file.
    std::ofstream(file, std::ios::binary) << text;
    app.host().queue_dialog_answer(file.string());
    // Returns the raw Result so tests can check failures and their messages.
    return app.call("backup_import_project", args);
  }

  // Everything of a project as comparable rows: ids replaced by their position, so two
  // projects with the same content compare equal.
  json::array content(const std::string& project_id) {
    auto& c = app.connection();
    json::array out;
    // The five queries always run in this order: description, experiments, notes, dataset
    // versions, charts. Tests index the result by position (rows[2] notes, rows[4] charts). Rows
    // are linked by titles and names, never by ids.
    for (const char* sql : {
             "SELECT description FROM project WHERE id = ?1",
             "SELECT title, hypothesis, status, planned_date, created_at, updated_at "
             "FROM experiment WHERE project_id = ?1 ORDER BY created_at",
             "SELECT n.body, n.created_at, n.updated_at, e.title FROM note n JOIN experiment e "
             "ON e.id = n.experiment_id WHERE e.project_id = ?1 ORDER BY n.created_at",
             "SELECT d.name, d.created_at, v.version_number, v.file_name, v.columns_json, "
             "v.rows_json, v.row_count, v.note, v.created_at AS vc FROM dataset d JOIN experiment "
             "e ON e.id = d.experiment_id JOIN dataset_version v ON v.dataset_id = d.id "
             "WHERE e.project_id = ?1 ORDER BY v.version_number",
             "SELECT z.name, z.chart_type, z.config_json, z.created_at, z.updated_at, d.name AS "
             "dn FROM visualization z JOIN experiment e ON e.id = z.experiment_id JOIN dataset d "
             "ON d.id = z.dataset_id WHERE e.project_id = ?1",
         }) {
      // Each query's rows become one element of `out`, with ?1 bound to project_id.
      out.push_back(db::query_all(c, sql, {project_id}).value());
    }
    return out;
  }

  // Reads the first column of the single row. It is meant for COUNT(*) queries, which always
  // return exactly one row.
  int64_t count(std::string_view sql) {
    return db::query_one(app.connection(), sql).value()->begin()->value().as_int64();
  }

  testing::TestApp app;
  testing::TempDir dir;
  // Feeds the export file names; it only grows during a test.
  int exports = 0;
};

// Covers the dialog settings, the pretty sorted layout, empty collections, a cancelled dialog, an
// unknown project and a failed write.
TEST_F(BackupTest, ExportWritesThePrettySortedFileUnderTheProposedName) {
  auto file = export_project();
  auto dialog = app.host().dialogs().at(0);
  EXPECT_EQ(dialog.kind, host::DialogKind::SaveFile);
  // The proposed name comes from the project name 'A/B: C?': '/', ':' and '?' each become '-', the
  // space is kept and the extension is added.
  EXPECT_EQ(dialog.default_name, "A-B- C-.nembrel");
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].name, "nembrel backup");
  EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"nembrel"});

  std::string text = slurp(file);
  // Top-level keys are in alphabetical order, so backupVersion comes before datasetVersions, with
  // a two-space indent.
  EXPECT_TRUE(text.starts_with("{\n  \"backupVersion\": 1,\n  \"datasetVersions\": [\n    {\n"));
  EXPECT_TRUE(text.ends_with("\n  ]\n}"));  // no line break after the final brace
  auto backup = parse(text);
  // Writing the parsed value back gives the same bytes, which holds only if the file has sorted
  // keys and the same pretty style.
  EXPECT_EQ(write_json(backup, JsonStyle::Pretty), text);  // keys sorted at every level
  EXPECT_EQ(backup.at("experiments").as_array().size(), 2u);
  EXPECT_EQ(backup.at("datasetVersions").as_array().size(), 2u);
  // Version rows keep rows_json as the stored string, not as a parsed array.
  EXPECT_EQ(backup.at("datasetVersions").at(0).at("rows_json"), json::value("[[1]]"));
  EXPECT_EQ(backup.at("visualizations").at(0).at("locked_version_id"), json::value("v1"));
  // A column that the seed insert left out is still exported, as null.
  EXPECT_TRUE(backup.at("project").at("research_line_id").is_null());

  // An empty project: empty arrays written as [].
  (void)db::execute(app.connection(),
                    "INSERT INTO project (id, name, created_at, updated_at) "
                    "VALUES ('p2', 'vuoto', 't', 't')");
  // p2 has no children, so each collection key must appear written as an empty array.
  std::string empty = slurp(export_project("p2"));
  for (const char* key :
       {"datasetVersions", "datasets", "experiments", "notes", "visualizations"}) {
    EXPECT_NE(empty.find("\"" + std::string(key) + "\": []"), std::string::npos) << key;
  }

  // Cancelled: ok false and nothing written; unknown project: its message.
  EXPECT_EQ(app.ok("backup_export_project", parse(R"({"projectId":"p1"})")),
            parse(R"({"ok":false})"));
  // An id with no project fails with the not-found message instead of replying ok false.
  auto unknown = app.call("backup_export_project", parse(R"({"projectId":"nope"})"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.message(), "Progetto non trovato");
  // The folder no-dir does not exist, so the write fails, and the reply carries the system's error
  // text.
  auto unwritable = (dir.path() / "no-dir" / "x.nembrel").string();
  app.host().queue_dialog_answer(unwritable);
  auto write_failure = app.call("backup_export_project", parse(R"({"projectId":"p1"})"));
  ASSERT_FALSE(write_failure.ok());
  EXPECT_EQ(write_failure.message(), "No such file or directory");
}

// Checks that the export sets its own mode and that a failed write leaves the previous file as it
// was.
TEST_F(BackupTest, ExportIsOwnerOnlyAndAFailedSaveKeepsThePreviousFile) {
  auto file = dir.path() / "vecchio.nembrel";
  std::ofstream(file) << "backup precedente";
  // The old file is also readable by group and others, so the final mode check shows that the
  // export sets owner-only itself.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  {
    // Writes past a file-size limit fail with EFBIG, as they would on a full disk.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // The current limit is saved so it can be restored right after the call, before any assertion
    // can leave the block.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // A 16-byte limit is far below the export's size, so the write fails with EFBIG. SIGXFSZ is
    // ignored above, so the process is not killed.
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    app.host().queue_dialog_answer(file.string());
    auto full = app.call("backup_export_project", parse(R"({"projectId":"p1"})"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    // Asserted only after both the limit and the signal handler have been restored.
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.message(), "File too large");
  }
  // The failed export left the old file's content intact.
  EXPECT_EQ(slurp(file), "backup precedente");

  // The same path written successfully this time, to check mode and leftovers.
  app.host().queue_dialog_answer(file.string());
  app.ok("backup_export_project", parse(R"({"projectId":"p1"})"));
  EXPECT_TRUE(parse(slurp(file)).is_object());
  // After the replacing export the mode is 0600, whatever the previous file's mode was.
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  // One entry means only the target exists: neither export left a temporary file in the folder.
  EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
}

TEST_F(BackupTest, RoundTripGivesTheSameRecordsUnderNewIdsUnpinnedAndSearchable) {
  std::string text = slurp(export_project());
  // Importing the same text twice must give two distinct projects.
  auto first = import_text(text);
  auto second = import_text(text);
  ASSERT_TRUE(first.ok()) << first.message();
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first->at("id"), second->at("id"));
  const std::string id(first->at("id").as_string());
  // The imported name is the backup's name with ' (importato)' appended.
  EXPECT_EQ(first->at("name"), json::value("A/B: C? (importato)"));
  EXPECT_TRUE(first->at("research_line_id").is_null());
  // The new project's timestamps are set at import time and equal each other; they are not taken
  // from t0 and t1 in the backup.
  EXPECT_EQ(first->at("created_at"), first->at("updated_at"));
  EXPECT_NE(first->at("created_at"), json::value("t0"));

  // content() compares child timestamps too, so experiments, notes and versions keep the
  // created_at and updated_at they had in the backup.
  EXPECT_EQ(content(id), content("p1"));
  // The source experiments keep their ids: the import only adds rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM experiment WHERE id IN ('e1','e2')"), 2);  // untouched
  // 6 experiments: p1's two plus two for each of the two imports.
  EXPECT_EQ(count("SELECT COUNT(*) FROM experiment"), 6);
  // Only p1's chart keeps its locked version; each imported chart comes in with none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM visualization WHERE locked_version_id IS NOT NULL"), 1);

  // Imported experiments, notes and datasets are in the full-text index under the new project.
  auto indexed = db::query_all(app.connection(),
                               "SELECT entity_type, title, body FROM search_index "
                               "WHERE project_id = ?1 ORDER BY entity_type, title",
                               {id})
                     .value();
  // Rows sort by entity_type, then title. The experiment body is its hypothesis ('' for Secondo,
  // which has none), and the note has an empty title.
  EXPECT_EQ(json::value(indexed), parse(R"([
      {"body":"","entity_type":"dataset","title":"Misure"},
      {"body":"","entity_type":"experiment","title":"Secondo"},
      {"body":"Ipotesi","entity_type":"experiment","title":"Titolo"},
      {"body":"nota sulla centrifuga","entity_type":"note","title":""}])"));
}

// Checks where an imported project lands: in a given research line, or in none.
TEST_F(BackupTest, ImportIntoAResearchLineOrNone) {
  (void)db::execute(app.connection(),
                    "INSERT INTO research_line (id, name, created_at, updated_at) "
                    "VALUES ('l1', 'Termica', 't', 't')");
  const std::string text = slurp(export_project());
  struct Case {
    json::object args;
    json::value line;
  };
  // A present line id, a missing key and an explicit null. The last two must both give a project
  // outside any line.
  const Case cases[] = {
      {{{"researchLineId", "l1"}}, json::value("l1")},
      {{}, json::value(nullptr)},
      {{{"researchLineId", nullptr}}, json::value(nullptr)},
  };
  for (const auto& c : cases) {
    auto reply = import_text(text, c.args);
    ASSERT_TRUE(reply.ok()) << reply.message();
    EXPECT_EQ(reply->at("research_line_id"), c.line) << json::value(c.args);
    EXPECT_EQ(content(std::string(reply->at("id").as_string())), content("p1"));
  }
  // Only the first case used l1, so exactly one project is listed under it.
  auto listed = app.ok("project_list_by_research_line", parse(R"({"researchLineId":"l1"})"));
  EXPECT_EQ(listed.as_array().size(), 1u);

  // A line that does not exist is refused before any file is chosen, and nothing is written.
  const auto dialogs = app.host().dialogs().size();
  // The dialog and project counts taken here let the next call be shown to open no dialog and add
  // no project.
  const auto projects = count("SELECT COUNT(*) FROM project");
  // No answer is queued, because the refusal must come before any dialog opens.
  auto unknown = app.call("backup_import_project", parse(R"({"researchLineId":"nope"})"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.message(), "Linea di ricerca non trovata");
  EXPECT_EQ(app.host().dialogs().size(), dialogs);
  EXPECT_EQ(count("SELECT COUNT(*) FROM project"), projects);
}

// Input that is not fully valid but still has usable parts must import those parts and skip the
// rest without failing.
TEST_F(BackupTest, PartialAndOddBackupsImportWhatMapsAndIgnoreTheRest) {
  struct Case {
    const char* text;
    int64_t experiments, notes, datasets, versions, visualizations;
    const char* name;
  };
  // A top-level array, a non-string name and collections that are not arrays all fall back to an
  // empty project named ' (importato)'. The datasets and versions counts are carried but not
  // checked below.
  const Case cases[] = {
      {"{}", 0, 0, 0, 0, 0, " (importato)"},
      {"[1,2]", 0, 0, 0, 0, 0, " (importato)"},
      {R"({"project":{"name":7},"experiments":"many","notes":{}})", 0, 0, 0, 0, 0, " (importato)"},
      // a note of no experiment, a version of no dataset, a chart missing its dataset: skipped;
      // elements that are not objects: skipped
      {R"({"project":{"name":"X","description":5},
           "experiments":[{"id":"a","title":"T","status":"pianificato","created_at":"c","updated_at":"u"}, 3, null],
           "notes":[{"experiment_id":"zzz","body":"b","created_at":"c","updated_at":"u"},
                    {"experiment_id":"a","body":"b","created_at":"c","updated_at":"u"}],
           "datasets":[{"id":"d","experiment_id":"a","name":"D","created_at":"c","updated_at":"u"}],
           "datasetVersions":[{"dataset_id":"q","version_number":1}],
           "visualizations":[{"experiment_id":"a","dataset_id":"zz","name":"n"}]})",
       1, 1, 1, 0, 0, "X (importato)"},
  };
  for (const auto& c : cases) {
    // Taken before each import because the experiment table keeps growing across cases.
    auto before = count("SELECT COUNT(*) FROM experiment");
    auto reply = import_text(c.text);
    ASSERT_TRUE(reply.ok()) << c.text << ": " << reply.message();
    EXPECT_EQ(reply->at("name"), json::value(c.name));
    // Even a non-string description, as 5 in the last case, comes out null.
    EXPECT_TRUE(reply->at("description").is_null());
    const std::string id(reply->at("id").as_string());
    EXPECT_EQ(count("SELECT COUNT(*) FROM experiment") - before, c.experiments);
    auto rows = content(id);
    // rows[2] is content()'s notes query and rows[4] its chart query.
    EXPECT_EQ(rows[2].as_array().size(), static_cast<size_t>(c.notes)) << c.text;
    EXPECT_EQ(rows[4].as_array().size(), static_cast<size_t>(c.visualizations));
  }
}

TEST_F(BackupTest, HostileBackupsFailCleanlyAndLeaveNothingBehind) {
  // Built before the table because of their size. `deep` is 100000 opening brackets followed by
  // 100000 closing ones. `huge` has a name of 100 << 20 = 104857600 bytes.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string huge = R"({"project":{"name":")" + std::string(100 << 20, 'x') +
                           R"("},"experiments":[{"id":"a","status":"pianificato"}]})";
  struct Case {
    std::string text;
    std::string error;  // empty: any message
  };
  // Where `error` is set the message must match exactly. The unknown status 'finito' fails with
  // any message. 18446744073709551615 is past the int64 range and ends as a NULL version number,
  // as the expected message shows.
  const Case cases[] = {
      // the second experiment lacks its title: nothing of the import stays
      {R"({"project":{"name":"P"},"experiments":[
          {"id":"a","title":"T","status":"pianificato","created_at":"c","updated_at":"u"},
          {"id":"b","status":"pianificato","created_at":"c","updated_at":"u"}]})",
       "NOT NULL constraint failed: experiment.title"},
      {R"({"experiments":[{"id":"a","title":"T","status":"finito","created_at":"c",
          "updated_at":"u"}]})",
       ""},
      {R"({"experiments":[{"id":"a","title":"T","status":"pianificato","created_at":"c","updated_at":"u"}],
          "datasets":[{"id":"d","experiment_id":"a","name":"D","created_at":"c","updated_at":"u"}],
          "datasetVersions":[{"dataset_id":"d","version_number":18446744073709551615,
          "file_name":"f","columns_json":"[]","rows_json":"[]","row_count":0,"created_at":"c"}]})",
       "NOT NULL constraint failed: dataset_version.version_number"},
      {huge, "NOT NULL constraint failed: experiment.title"},  // 100 MB name, then a failure
      {deep, ""},                                              // nesting beyond the parser's limit
      {"{\"project\":", ""},                                   // cut short
      {"\xff\xfe{}", ""},                                      // not UTF-8
  };
  const auto projects = count("SELECT COUNT(*) FROM project");
  // Baselines are taken once: after every case these counts must be unchanged, so no row from a
  // failed import may remain.
  const auto indexed = count("SELECT COUNT(*) FROM search_index");
  for (const auto& c : cases) {
    auto reply = import_text(c.text);
    ASSERT_FALSE(reply.ok()) << c.text.substr(0, 80);
    EXPECT_FALSE(reply.message().empty());
    if (!c.error.empty()) {
      EXPECT_EQ(reply.message(), c.error);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM project"), projects) << c.text.substr(0, 80);
    // 2 is the fixture's e1 and e2: even the case that inserted experiment 'a' before failing
    // leaves none behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM experiment"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM search_index"), indexed);
  }

  // Unreadable path and cancelled dialog.
  app.host().queue_dialog_answer((dir.path() / "missing.nembrel").string());
  // The queued path names a file that does not exist, so the import fails with the system's error
  // text.
  auto missing = app.call("backup_import_project", json::object{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "No such file or directory");
  // With no answer queued the dialog counts as cancelled, and the import replies null instead of
  // failing.
  EXPECT_TRUE(app.ok("backup_import_project", json::object{}).is_null());
  // The import dialog uses the same backup filter as the export.
  EXPECT_EQ(app.host().dialogs().back().filters.at(0).name, "nembrel backup");
}

}  // namespace
}  // namespace nembrel::commands
