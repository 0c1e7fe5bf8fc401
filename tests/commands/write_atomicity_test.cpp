// A writing command lands whole or not at all. Each row makes the LAST statement a command
// runs fail (a temporary trigger on the test's own connection raises an abort there), then
// checks that every earlier statement of the command was undone too: the user tables, the
// full-text index included, read the same as before the call.
//
// The trigger sits AFTER the write on the table the command touches last, so the failure
// stays at the end of the command however the full-text upkeep is done. FTS5 tables take no
// triggers; a write to `search_index` is caught on its content table, which FTS5 writes with
// ordinary statements on the same connection (an FTS5 update may be a delete and an insert
// there, so all three kinds of change abort).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace nembrel::commands {
namespace {

// The tables a command may write, each read whole in a fixed order. search_index is read with
// its rowid so that a row removed and put back counts as a change.
constexpr const char* kSnapshotQueries[] = {
    "SELECT * FROM main.research_line ORDER BY id",
    "SELECT * FROM main.project ORDER BY id",
    "SELECT * FROM main.experiment ORDER BY id",
    "SELECT * FROM main.note ORDER BY id",
    "SELECT * FROM main.note_revision ORDER BY id",
    "SELECT * FROM main.dataset ORDER BY id",
    "SELECT * FROM main.dataset_version ORDER BY id",
    "SELECT * FROM main.visualization ORDER BY id",
    "SELECT rowid, * FROM main.search_index ORDER BY rowid",
};

// Where the injected failure goes: the table written last and the change that aborts.
enum class LastWrite {
  SearchIndex,  // any change to the full-text index
  ProjectUpdate,
  ExperimentDelete,
  NoteDelete,
  DatasetUpdate,
  DatasetDelete,
  VisualizationInsert,
  VisualizationUpdate,
  VisualizationDelete,
};

std::vector<std::string> trigger_statements(LastWrite where) {
  const auto raise = [](std::string_view name, std::string_view event) {
    return "CREATE TEMP TRIGGER " + std::string(name) + " AFTER " + std::string(event) +
           " BEGIN SELECT RAISE(ABORT, 'injected'); END";
  };
  switch (where) {
    case LastWrite::SearchIndex:
      return {raise("inject_fts_insert", "INSERT ON main.search_index_content"),
              raise("inject_fts_update", "UPDATE ON main.search_index_content"),
              raise("inject_fts_delete", "DELETE ON main.search_index_content")};
    case LastWrite::ProjectUpdate:
      return {raise("inject", "UPDATE ON main.project")};
    case LastWrite::ExperimentDelete:
      return {raise("inject", "DELETE ON main.experiment")};
    case LastWrite::NoteDelete:
      return {raise("inject", "DELETE ON main.note")};
    case LastWrite::DatasetUpdate:
      return {raise("inject", "UPDATE ON main.dataset")};
    case LastWrite::DatasetDelete:
      return {raise("inject", "DELETE ON main.dataset")};
    case LastWrite::VisualizationInsert:
      return {raise("inject", "INSERT ON main.visualization")};
    case LastWrite::VisualizationUpdate:
      return {raise("inject", "UPDATE ON main.visualization")};
    case LastWrite::VisualizationDelete:
      return {raise("inject", "DELETE ON main.visualization")};
  }
  return {};
}

class WriteAtomicityTest;

struct AbortCase {
  const char* command;
  LastWrite last;
  // The call's arguments; may also queue the answer to a dialog the command opens.
  json::value (*args)(WriteAtomicityTest&);
};

void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.command; }

// One project holding an experiment with a note (edited once, so it has a revision), a
// dataset of two versions and a chart of it: every command of the table finds its record.
class WriteAtomicityTest : public ::testing::TestWithParam<AbortCase> {
 public:
  WriteAtomicityTest() {
    const auto line = id(app.ok("research_line_list").as_array().at(0));
    project_id =
        id(app.ok("project_create",
                  json::object{{"input", {{"name", "Cinetica"}, {"researchLineId", line}}}}));
    experiment_id = id(
        app.ok("experiment_create", json::object{{"input",
                                                  {{"projectId", project_id},
                                                   {"title", "Idrolisi"},
                                                   {"hypothesis", "la temperatura accelera"}}}}));
    note_id = id(app.ok(
        "note_create",
        json::object{{"input", {{"experimentId", experiment_id}, {"body", "prima stesura"}}}}));
    app.ok("note_update", json::object{{"input", {{"id", note_id}, {"body", "seconda stesura"}}}});
    dataset_id = id(app.ok("dataset_create", dataset_input("Misure")));
    app.ok("dataset_add_version", version_input());
    visualization_id = id(app.ok("visualization_create", visualization_input()));
    backup_file = app.data_dir() / "cinetica.nembrel";
    app.host().queue_dialog_answer(backup_file.string());
    app.ok("backup_export_project", json::object{{"projectId", project_id}});
  }

  static std::string id(const json::value& row) {
    return std::string(row.as_object().at("id").as_string());
  }

  json::value dataset_input(std::string_view name) {
    return json::object{{"input",
                         {{"experimentId", experiment_id},
                          {"name", name},
                          {"fileName", "misure.csv"},
                          {"columns", json::array{"t", "k"}},
                          {"rows", json::array{json::array{1, 0.5}, json::array{2, 0.7}}}}}};
  }
  json::value version_input() {
    return json::object{{"input",
                         {{"datasetId", dataset_id},
                          {"fileName", "misure-2.csv"},
                          {"columns", json::array{"t", "k"}},
                          {"rows", json::array{json::value(json::array{1, 0.6})}},
                          {"note", "ricalibrato"}}}};
  }
  json::value visualization_input() {
    return json::object{{"input",
                         {{"experimentId", experiment_id},
                          {"datasetId", dataset_id},
                          {"name", "Andamento"},
                          {"chartType", "line"},
                          {"config", json::object{{"x", "t"}}}}}};
  }

  // Every user table as text.
  std::string snapshot() {
    std::string out;
    for (const char* sql : kSnapshotQueries) {
      auto rows = db::query_all(app.connection(), sql);
      EXPECT_TRUE(rows.ok()) << sql << ": " << (rows.ok() ? "" : rows.message());
      out += sql;
      out += '\n';
      if (rows.ok()) out += write_json(json::value(std::move(rows.value())));
      out += '\n';
    }
    return out;
  }

  void exec(const std::string& sql) {
    auto done = db::execute(app.connection(), sql);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.message();
  }

  testing::TestApp app;
  std::string project_id, experiment_id, note_id, dataset_id, visualization_id;
  std::filesystem::path backup_file;
};

const AbortCase kCases[] = {
    // Inserts the experiment, adds its index row, then stamps the project.
    {"experiment_create", LastWrite::ProjectUpdate,
     [](WriteAtomicityTest& t) -> json::value {
       return json::object{{"input",
                            {{"projectId", t.project_id},
                             {"title", "Ossidazione"},
                             {"hypothesis", "serve ossigeno"}}}};
     }},
    // Updates the experiment, then its index row.
    {"experiment_update", LastWrite::SearchIndex,
     [](WriteAtomicityTest& t) -> json::value {
       return json::object{{"input",
                            {{"id", t.experiment_id},
                             {"title", "Idrolisi acida"},
                             {"hypothesis", "il pH accelera"},
                             {"status", "in_corso"}}}};
     }},
    // Removes the index rows of the experiment and of everything under it, then the experiment.
    {"experiment_delete", LastWrite::ExperimentDelete,
     [](WriteAtomicityTest& t) -> json::value {
       return json::object{{"id", t.experiment_id}};
     }},
    // Deletes the project (cascading to its records), then purges its index rows.
    {"project_delete", LastWrite::SearchIndex,
     [](WriteAtomicityTest& t) -> json::value {
       return json::object{{"id", t.project_id}};
     }},
    {"note_create", LastWrite::SearchIndex,
     [](WriteAtomicityTest& t) -> json::value {
       return json::object{
           {"input", {{"experimentId", t.experiment_id}, {"body", "campione torbido"}}}};
     }},
    // Stores the revision, updates the note, then its index row.
    {"note_update", LastWrite::SearchIndex,
     [](WriteAtomicityTest& t) -> json::value {
       return json::object{{"input", {{"id", t.note_id}, {"body", "terza stesura"}}}};
     }},
    {"note_delete", LastWrite::NoteDelete,
     [](WriteAtomicityTest& t) -> json::value {
       return json::object{{"id", t.note_id}};
     }},
    // Dataset, first version, then the index row.
    {"dataset_create", LastWrite::SearchIndex,
     [](WriteAtomicityTest& t) { return t.dataset_input("Controlli"); }},
    // The version, then the dataset's updated_at.
    {"dataset_add_version", LastWrite::DatasetUpdate,
     [](WriteAtomicityTest& t) { return t.version_input(); }},
    {"dataset_delete", LastWrite::DatasetDelete,
     [](WriteAtomicityTest& t) -> json::value {
       return json::object{{"id", t.dataset_id}};
     }},
    {"visualization_create", LastWrite::VisualizationInsert,
     [](WriteAtomicityTest& t) { return t.visualization_input(); }},
    {"visualization_update", LastWrite::VisualizationUpdate,
     [](WriteAtomicityTest& t) -> json::value {
       return json::object{{"input",
                            {{"id", t.visualization_id},
                             {"name", "Andamento nel tempo"},
                             {"chartType", "bar"},
                             {"config", nullptr}}}};
     }},
    {"visualization_delete", LastWrite::VisualizationDelete,
     [](WriteAtomicityTest& t) -> json::value {
       return json::object{{"id", t.visualization_id}};
     }},
    // Project, experiments, notes, datasets with their index rows, versions, then the charts.
    {"backup_import_project", LastWrite::VisualizationInsert,
     [](WriteAtomicityTest& t) -> json::value {
       t.app.host().queue_dialog_answer(t.backup_file.string());
       return json::object{};
     }},
};

TEST_P(WriteAtomicityTest, FailingLastStatementLeavesNothingWritten) {
  const AbortCase& c = GetParam();
  const auto triggers = trigger_statements(c.last);
  for (const auto& sql : triggers) exec(sql);
  const std::string before = snapshot();

  auto reply = app.call(c.command, c.args(*this));
  EXPECT_FALSE(reply.ok()) << write_json(reply.value());
  EXPECT_EQ(snapshot(), before);
  EXPECT_NE(sqlite3_get_autocommit(app.connection().handle()), 0) << "a transaction is left open";

  // Without the injected failure the same call goes through and writes: the failure above was
  // the trigger's, and the connection is fit for the next command.
  for (const char* name :
       {"inject", "inject_fts_insert", "inject_fts_update", "inject_fts_delete"}) {
    exec("DROP TRIGGER IF EXISTS temp." + std::string(name));
  }
  auto again = app.call(c.command, c.args(*this));
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_NE(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(MultiStatementWrites, WriteAtomicityTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AbortCase>& info) {
                           return std::string(info.param.command);
                         });

}  // namespace
}  // namespace nembrel::commands
