// Experiments: the new row, the project's updated_at, the full-text row kept in step, the
// store's refusals leaving nothing behind, and deletion with its full-text purge.
#include "records/records_fixture.h"

namespace nembrel::testing {
namespace {

// These helpers read the search_index row and the project's updated_at straight from the store, so
// tests can compare them across a command.
class ExperimentsTest : public RecordsTest {
 protected:
  json::value index_row(const std::string& id) {
    auto rows = db::query_all(app.connection(),
                              "SELECT entity_type, project_id, title, body FROM search_index "
                              "WHERE entity_id = ?1",
                              {id});
    // An entity without a full-text row gives null, so a purged row compares equal to json null.
    return rows->empty() ? json::value(nullptr) : json::value(rows->front());
  }
  // Returns the Result instead of asserting success, so refusals can be examined.
  Result<json::value> update(json::object input) {
    return app.call("experiment_update", json::object{{"input", std::move(input)}});
  }
  std::string project_updated_at(const std::string& id) {
    return text(app.ok("project_get", json::object{{"id", id}}), "updated_at");
  }
};

TEST_F(ExperimentsTest, CreateStartsPlannedTouchesTheProjectAndIndexesTitleAndHypothesis) {
  const auto p = project();
  struct Case {
    json::value hypothesis, planned, stored_hypothesis;
    const char* index_body;
  };
  // The first case sets every optional field. The second leaves them null, and a null hypothesis
  // is indexed as an empty body.
  const Case cases[] = {
      {"crescita batterica", "2025-05-01", "crescita batterica", "crescita batterica"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    json::object input{{"projectId", p},
                       {"title", "Coltura"},
                       {"hypothesis", c.hypothesis},
                       {"plannedDate", c.planned},
                       {"status", "concluso"}};  // ignored: a new experiment is always planned
    auto row = app.ok("experiment_create", json::object{{"input", input}}).as_object();
    // The returned row has exactly eight columns.
    EXPECT_EQ(row.size(), 8u);
    EXPECT_EQ(row.at("status"), "pianificato");
    EXPECT_EQ(row.at("project_id"), json::value(p));
    EXPECT_EQ(row.at("hypothesis"), c.stored_hypothesis);
    EXPECT_EQ(row.at("planned_date"), c.planned);
    EXPECT_EQ(row.at("created_at"), row.at("updated_at"));
    // Creation stamps the project's updated_at with the new row's created_at.
    EXPECT_EQ(project_updated_at(p), row.at("created_at").as_string());
    const std::string id(row.at("id").as_string());
    EXPECT_EQ(write_json(index_row(id)), write_json(json::object{{"entity_type", "experiment"},
                                                                 {"project_id", p},
                                                                 {"title", "Coltura"},
                                                                 {"body", c.index_body}}));
  }
  auto listed = app.ok("experiment_list", json::object{{"projectId", p}}).as_array();
  ASSERT_EQ(listed.size(), 2u);
  // The second case was created later and has a null hypothesis, so it is listed first.
  EXPECT_TRUE(listed[0].as_object().at("hypothesis").is_null());  // newest first
  // The lowercase query matches the "Coltura" title of both rows.
  EXPECT_EQ(search("coltura").size(), 2u);
}

TEST_F(ExperimentsTest, UpdateReplacesEveryColumnButLeavesTheProjectAlone) {
  const auto p = project();
  const auto id = text(app.ok("experiment_create", json::object{{"input",
                                                                 {{"projectId", p},
                                                                  {"title", "Vecchio"},
                                                                  {"hypothesis", "ipotesi"},
                                                                  {"plannedDate", "domani"}}}}),
                       "id");
  const auto touched = project_updated_at(p);
  // The input leaves out hypothesis and plannedDate, and both become null, because the update
  // replaces every column rather than patching the given ones.
  auto row = update({{"id", id}, {"title", "Nuovo titolo"}, {"status", "concluso"}});
  ASSERT_TRUE(row.ok()) << row.message();
  const auto& r = row->as_object();
  EXPECT_EQ(r.at("status"), "concluso");
  EXPECT_EQ(r.at("title"), "Nuovo titolo");
  EXPECT_TRUE(r.at("hypothesis").is_null());
  EXPECT_TRUE(r.at("planned_date").is_null());
  // ISO timestamps compare as text in time order, so the update must be stamped strictly later
  // than the creation.
  EXPECT_GT(r.at("updated_at").as_string(), r.at("created_at").as_string());
  EXPECT_EQ(project_updated_at(p), touched);
  EXPECT_EQ(text(index_row(id), "title"), "Nuovo titolo");
  EXPECT_EQ(text(index_row(id), "body"), "");
  EXPECT_TRUE(search("vecchio").empty());
  // The query matches even though its last word is only the start of "titolo".
  EXPECT_EQ(search("nuovo tit").size(), 1u);
  EXPECT_EQ(app.ok("experiment_get", json::object{{"id", id}}), *row);
  // An unknown id gives null, not an error.
  EXPECT_TRUE(app.ok("experiment_get", json::object{{"id", "nope"}}).is_null());
}

TEST_F(ExperimentsTest, RefusalsChangeNothing) {
  const auto p = project();
  const auto id = experiment(p, "Originale", "ipotesi");
  const auto before_row = app.ok("experiment_get", json::object{{"id", id}});
  const auto before_index = index_row(id);
  struct Case {
    const char* what;
    json::object input;
    const char* error;
  };
  // Status refusals carry the store's CHECK constraint text unchanged, and an empty status is
  // refused like an invalid one.
  const Case cases[] = {
      {"bad status",
       {{"id", id}, {"title", "X"}, {"status", "finito"}},
       "CHECK constraint failed: status IN ('pianificato', 'in_corso', 'concluso', 'archiviato')"},
      {"empty status",
       {{"id", id}, {"title", "X"}, {"status", ""}},
       "CHECK constraint failed: status IN ('pianificato', 'in_corso', 'concluso', 'archiviato')"},
      {"unknown id", {{"id", "nope"}, {"title", "X"}, {"status", "concluso"}}, "not found"},
  };
  for (const auto& c : cases) {
    auto reply = update(c.input);
    ASSERT_FALSE(reply.ok()) << c.what;
    EXPECT_EQ(reply.message(), c.error) << c.what;
    EXPECT_EQ(app.ok("experiment_get", json::object{{"id", id}}), before_row) << c.what;
    // Neither the row nor its full-text entry may change after any refusal.
    EXPECT_EQ(index_row(id), before_index) << c.what;
  }
  auto created = app.call("experiment_create",
                          json::object{{"input", {{"projectId", "nope"}, {"title", "Orfano"}}}});
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.message(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM experiment"), 1);
  // Only the original's rows remain, so the refused create left neither an experiment nor a
  // full-text row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_index"), 1);
}

TEST_F(ExperimentsTest, DeleteRemovesItsRowsAndTheFullTextRowsOfItsNotesAndDatasets) {
  const auto p = project();
  const auto gone = experiment(p, "Cromatografia");
  const auto kept = experiment(p, "Cromatografia bis");
  const auto gone_note = note(gone, "cromatografia nota");
  const auto kept_note = note(kept, "cromatografia nota");
  // The dataset is inserted by SQL rather than a command, yet it counts among the five hits below,
  // so the store itself writes its full-text row.
  exec("INSERT INTO dataset VALUES ('ds', ?1, 'cromatografia dati', 't', 't')", {gone});

  // The five hits are the two experiments, the two notes and the dataset.
  EXPECT_EQ(search("cromatografia").size(), 5u);
  EXPECT_EQ(write_json(app.ok("experiment_delete", json::object{{"id", gone}})), R"({"ok":true})");
  // Deleting an unknown id still replies ok.
  EXPECT_EQ(write_json(app.ok("experiment_delete", json::object{{"id", "nope"}})),
            R"({"ok":true})");

  EXPECT_TRUE(app.ok("experiment_get", json::object{{"id", gone}}).is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM note WHERE experiment_id = ?1", {gone}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dataset"), 0);
  // The full-text rows of the deleted experiment, its note and its dataset are all gone.
  for (const auto& id : {gone, gone_note, std::string("ds")}) {
    EXPECT_TRUE(index_row(id).is_null()) << id;
  }
  std::set<std::string> found;
  for (const auto& hit : search("cromatografia")) found.insert(text(hit, "entityId"));
  EXPECT_EQ(found, (std::set<std::string>{kept, kept_note}));
}

}  // namespace
}  // namespace nembrel::testing
