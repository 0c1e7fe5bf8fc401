// Research lines and projects: replies, orders, unknown ids, store refusals, and what a
// project deletion takes with it (rows by cascade, full-text rows by purge).
#include "records/records_fixture.h"

namespace nembrel::testing {
namespace {

using ProjectsTest = RecordsTest;

// A fresh store already holds one seeded line, so two creations make three, listed from the
// newest.
TEST_F(ProjectsTest, ResearchLineCreateRepliesWithItsRowAndListsNewestFirst) {
  auto row = app.ok("research_line_create",
                    json::object{{"input", {{"name", "Ottica"}, {"description", "laser"}}}});
  const auto& r = row.as_object();
  // Exactly five members: id, name, description and the two timestamps, which match at creation.
  EXPECT_EQ(r.size(), 5u);
  EXPECT_EQ(r.at("name"), "Ottica");
  EXPECT_EQ(r.at("description"), "laser");
  EXPECT_EQ(r.at("created_at"), r.at("updated_at"));
  EXPECT_EQ(text(row, "id").size(), 36u);
  // An empty name is accepted, and an omitted description comes back as null.
  auto bare = app.ok("research_line_create", json::object{{"input", {{"name", ""}}}});
  EXPECT_TRUE(bare.as_object().at("description").is_null());
  EXPECT_EQ(bare.as_object().at("name"), "");

  auto lines = app.ok("research_line_list").as_array();
  ASSERT_EQ(lines.size(), 3u);  // the seeded line, then ours
  EXPECT_EQ(lines[0].as_object().at("id"), bare.as_object().at("id"));
  EXPECT_EQ(lines[1].as_object().at("id"), r.at("id"));
}

TEST_F(ProjectsTest, CreateGetListAndUpdate) {
  const auto line = research_line();
  // The unknown extra member is dropped: the reply still equals what project_get returns below.
  auto created = app.ok(
      "project_create",
      json::object{
          {"input",
           {{"name", "Alfa"}, {"description", "prima"}, {"researchLineId", line}, {"extra", 1}}}});
  const std::string id = text(created, "id");
  EXPECT_EQ(text(created, "research_line_id"), line);
  EXPECT_EQ(created.as_object().at("created_at"), created.as_object().at("updated_at"));
  const auto other = project("Beta", line);

  auto listed = app.ok("project_list").as_array();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(text(listed[0], "id"), other);
  EXPECT_EQ(app.ok("project_get", json::object{{"id", id}}), created);

  auto updated =
      app.ok("project_update", json::object{{"input", {{"id", id}, {"name", "Alfa 2"}}}});
  EXPECT_EQ(text(updated, "name"), "Alfa 2");
  EXPECT_TRUE(updated.as_object().at("description").is_null());  // omitted clears
  EXPECT_EQ(text(updated, "research_line_id"), line);
  EXPECT_EQ(text(updated, "created_at"), text(created, "created_at"));
  EXPECT_GT(text(updated, "updated_at"), text(created, "updated_at"));
  // After the update the first project leads the list although it was created before the other, so
  // the list order follows the last update rather than creation.
  EXPECT_EQ(text(app.ok("project_list").as_array()[0], "id"), id);
}

TEST_F(ProjectsTest, UnknownIdentifiers) {
  const auto line = research_line();
  const auto id = project("P", line);
  // An unknown id reads as null, updates fail with "not found" and change nothing, and deletes
  // still reply ok.
  EXPECT_TRUE(app.ok("project_get", json::object{{"id", "nope"}}).is_null());
  auto update =
      app.call("project_update", json::object{{"input", {{"id", "nope"}, {"name", "X"}}}});
  ASSERT_FALSE(update.ok());
  EXPECT_EQ(update.message(), "not found");
  EXPECT_EQ(count("SELECT COUNT(*) FROM project WHERE name = 'X'"), 0);
  EXPECT_EQ(write_json(app.ok("project_delete", json::object{{"id", "nope"}})), R"({"ok":true})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM project"), 1);
  EXPECT_EQ(text(app.ok("project_get", json::object{{"id", id}}), "name"), "P");
}

TEST_F(ProjectsTest, UnknownResearchLineIsRefusedByTheStoreAndCreatesNothing) {
  // Both an empty and a nonexistent line id reach the store, whose foreign key message comes back
  // unchanged.
  for (const char* line : {"", "no-such-line"}) {
    auto reply = app.call("project_create",
                          json::object{{"input", {{"name", "P"}, {"researchLineId", line}}}});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.message(), "FOREIGN KEY constraint failed");
  }
  // Neither refused attempt left a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM project"), 0);
}

TEST_F(ProjectsTest, ListByResearchLineSkipsOtherLinesAndDetachedProjects) {
  const auto a = research_line("A"), b = research_line("B");
  const auto p1 = project("p1", a), p2 = project("p2", a);
  project("p3", b);
  // A project inserted directly with no research line and a far future timestamp: it would lead
  // any newest first order, yet only project_list returns it.
  exec("INSERT INTO project (id, name, created_at, updated_at) VALUES ('old', 'x', ?1, ?1)",
       {"2099-01-01T00:00:00+00:00"});
  auto listed =
      app.ok("project_list_by_research_line", json::object{{"researchLineId", a}}).as_array();
  ASSERT_EQ(listed.size(), 2u);
  // Projects of one line also come newest first.
  EXPECT_EQ(text(listed[0], "id"), p2);
  EXPECT_EQ(text(listed[1], "id"), p1);
  EXPECT_EQ(app.ok("project_list").as_array().size(), 4u);
}

TEST_F(ProjectsTest, DeleteCascadesAndPurgesTheFullTextRowsOfItsRecords) {
  const auto gone = project("Gone"), kept = project("Kept");
  const auto exp = experiment(gone, "Spettroscopia", "ipotesi zafferano");
  const auto n = note(exp, "zafferano nota");
  update_note(n, "zafferano nota due");
  // Rows inserted directly by position, so these statements follow the tables' column order; only
  // the experiment id comes from a command.
  exec("INSERT INTO dataset VALUES ('ds', ?1, 'zafferano dati', 't', 't')", {exp});
  exec("INSERT INTO dataset_version VALUES ('v1', 'ds', 1, 'f.csv', '[]', '[]', 0, NULL, 't')");
  exec("INSERT INTO visualization VALUES ('viz', ?1, 'ds', 'v1', 'c', 'bar', '{}', 't', 't')",
       {exp});
  exec(
      "INSERT INTO script_run (id, experiment_id, file_path, interpreter, log_path, started_at) "
      "VALUES ('run', ?1, 'a.py', 'python3', 'a.log', 't')",
      {exp});
  // An experiment of another project with the same word, which must survive the deletion.
  const auto kept_exp = experiment(kept, "zafferano rimasto");

  // Four hits before deletion, of which only the kept experiment remains afterwards.
  EXPECT_EQ(search("zafferano").size(), 4u);
  EXPECT_EQ(write_json(app.ok("project_delete", json::object{{"id", gone}})), R"({"ok":true})");

  // Experiments are counted for the deleted project only, since the kept project still has one;
  // the other tables held rows of the deleted project alone.
  for (const char* table : {"experiment WHERE project_id = ?1", "note", "note_revision", "dataset",
                            "dataset_version", "visualization"}) {
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    // The placeholder in the text decides whether the project id is bound.
    const bool by_project = sql.find("?1") != std::string::npos;
    EXPECT_EQ(count(sql, by_project ? db::Params{gone} : db::Params{}), 0) << table;
  }
  // The script run is not deleted: its row stays with its experiment link set to null.
  EXPECT_TRUE(scalar("SELECT experiment_id FROM script_run WHERE id = 'run'").is_null());
  // The full text rows are purged along with the rows they describe.
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_index WHERE project_id = ?1", {gone}), 0);
  auto hits = search("zafferano");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(text(hits[0], "entityId"), kept_exp);
}

// Unlike projects, research lines keep their creation order: renaming the older line does not move
// it ahead of the newer one.
TEST_F(ProjectsTest, ResearchLineRenameKeepsItsPlaceInTheList) {
  const auto older = research_line("Prima"), newer = research_line("Seconda");
  auto renamed = app.ok("research_line_update",
                        json::object{{"input", {{"id", older}, {"name", "Ottica quantistica"}}}});
  EXPECT_EQ(text(renamed, "name"), "Ottica quantistica");
  EXPECT_TRUE(renamed.as_object().at("description").is_null());
  EXPECT_GT(text(renamed, "updated_at"), text(renamed, "created_at"));
  auto lines = app.ok("research_line_list").as_array();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(text(lines[0], "id"), newer);
  EXPECT_EQ(text(lines[1], "id"), older);

  auto unknown =
      app.call("research_line_update", json::object{{"input", {{"id", "nope"}, {"name", "X"}}}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.message(), "not found");
}

// Deleting a line that still has projects needs a valid target line to move them to; each refusal
// leaves both projects where they were.
TEST_F(ProjectsTest, ResearchLineDeleteMovesItsProjectsOrIsRefused) {
  const auto gone = research_line("Vecchia"), target = research_line("Nuova");
  const auto p1 = project("p1", gone), p2 = project("p2", gone);
  const auto exp = experiment(p1, "resta");
  const auto before = text(app.ok("project_get", json::object{{"id", p1}}), "updated_at");

  struct Refusal {
    json::value move_to;
    std::string message;
  };
  // No target at all, with the project count in the message; the line being deleted as its own
  // target; and a target that does not exist.
  const Refusal refusals[] = {
      {nullptr,
       "La linea di ricerca contiene 2 progetti: scegli in quale linea spostarli prima di "
       "eliminarla"},
      {json::value(gone),
       "I progetti devono passare a un'altra linea di ricerca, non a quella che elimini"},
      {json::value("no-such-line"), "La linea di ricerca di destinazione non esiste"},
  };
  for (const auto& r : refusals) {
    json::object input{{"id", gone}};
    // A null move_to leaves the member out of the input entirely rather than sending null.
    if (!r.move_to.is_null()) input["moveProjectsTo"] = r.move_to;
    auto reply = app.call("research_line_delete", json::object{{"input", input}});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.message(), r.message);
    EXPECT_EQ(count("SELECT COUNT(*) FROM project WHERE research_line_id = ?1", {gone}), 2);
  }

  // With a valid target the line goes and both projects move to it.
  EXPECT_EQ(write_json(app.ok("research_line_delete",
                              json::object{{"input", {{"id", gone}, {"moveProjectsTo", target}}}})),
            R"({"ok":true})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM research_line WHERE id = ?1", {gone}), 0);
  auto moved =
      app.ok("project_list_by_research_line", json::object{{"researchLineId", target}}).as_array();
  ASSERT_EQ(moved.size(), 2u);
  // Moving is no change of the project itself, and nothing under it is lost.
  EXPECT_EQ(text(app.ok("project_get", json::object{{"id", p1}}), "updated_at"), before);
  EXPECT_EQ(text(app.ok("experiment_get", json::object{{"id", exp}}), "title"), "resta");
  // The experiment stays searchable after its project moved.
  EXPECT_EQ(search("resta").size(), 1u);
  (void)p2;
}

// A line with no projects, and an unknown id, both delete without a target and reply ok.
TEST_F(ProjectsTest, ResearchLineDeleteWithoutProjectsNeedsNoTarget) {
  const auto empty = research_line("Vuota");
  for (const auto& id : {empty, std::string("nope")}) {
    EXPECT_EQ(write_json(app.ok("research_line_delete", json::object{{"input", {{"id", id}}}})),
              R"({"ok":true})");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM research_line WHERE id = ?1", {empty}), 0);
}

}  // namespace
}  // namespace nembrel::testing
