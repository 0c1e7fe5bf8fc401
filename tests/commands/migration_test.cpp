// Upload of a local project: request order and bodies against the recording fixture, the
// stop on a failing request, and one real upload to the collaboration server.
#include <gtest/gtest.h>

#include "nembrel_lib/db/connection.h"
#include "nembrel_lib/remote/remote.h"
#include "remote/collab_server.h"
#include "support/test_support.h"

namespace nembrel::commands {
namespace {

using testing::FixtureServer;
using testing::TestApp;

// Project P with E1 "pianificato" (notes n1, n2) and E2 "concluso" with a date (notes n3..n5).
void seed(TestApp& app) {
  auto& c = app.connection();
  // One timestamp for every row, bound as ?1 and reused for created_at and updated_at.
  const char* t = "2025-01-01T00:00:00+00:00";
  ASSERT_TRUE(db::execute(c,
                          "INSERT INTO project (id, name, description, created_at, updated_at) "
                          "VALUES ('p', 'P', NULL, ?1, ?1)",
                          {t})
                  .ok());
  ASSERT_TRUE(db::execute(c,
                          "INSERT INTO experiment (id, project_id, title, hypothesis, status, "
                          "planned_date, created_at, updated_at) VALUES ('e1', 'p', 'E1', 'H1', "
                          "'pianificato', '2025-02-02', ?1, ?1)",
                          {t})
                  .ok());
  ASSERT_TRUE(db::execute(c,
                          "INSERT INTO experiment (id, project_id, title, hypothesis, status, "
                          "planned_date, created_at, updated_at) VALUES ('e2', 'p', 'E2', NULL, "
                          "'concluso', '2025-03-03', ?1, ?1)",
                          {t})
                  .ok());
  for (auto [id, exp] :
       {std::pair{"n1", "e1"}, {"n2", "e1"}, {"n3", "e2"}, {"n4", "e2"}, {"n5", "e2"}}) {
    // Each note's body is its own id, since ?1 is bound twice, so the upload log shows n1 to n5 as
    // bodies.
    ASSERT_TRUE(db::execute(c,
                            "INSERT INTO note (id, experiment_id, body, created_at, updated_at) "
                            "VALUES (?1, ?2, ?1, ?3, ?3)",
                            {id, exp, t})
                    .ok());
  }
}

// Fetches, through the fixture's /__log path, the requests it received in arrival order. The
// counts below show that this fetch is not among them.
json::array request_log(FixtureServer& fixture) {
  auto reply = remote::send({.url = fixture.url() + "/__log"});
  EXPECT_TRUE(reply.ok()) << reply.message();
  return parse_json(reply->body)->as_array();
}

// Remote ids follow request numbers. Login is 1 and the project is 2, giving r2. E1 is 3, giving
// r3, and its notes are 4 and 5. E2 is 6, giving r6.
TEST(MigrationUpload, RequestOrderBodiesAndCounts) {
  FixtureServer fixture(testing::remote_fixture("http_fixture.js"));
  TestApp app;
  std::string c = testing::login(app, fixture.url() + "/ok", "u", "p");  // request 1: login
  seed(app);
  auto result = app.ok("migration_upload_project",
                       json::object{{"input", json::object{{"connectionId", c},
                                                           {"projectId", "p"},
                                                           {"researchLineId", "L"}}}});
  EXPECT_EQ(
      result,
      parse_json(
          R"({"experimentCount":2,"note":"Dataset e visualizzazioni non sono ancora migrati automaticamente in questa versione.","noteCount":5,"remoteProjectId":"r2"})")
          .value());

  auto log = request_log(fixture);
  std::vector<std::string> seen;
  // Entry 0 is the login, so only the upload's own requests are compared.
  for (size_t i = 1; i < log.size(); ++i) {
    const auto& r = log[i].as_object();
    seen.push_back(std::string(r.at("method").as_string()) + " " +
                   std::string(r.at("path").as_string()) + " " + write_json(r.at("body")));
  }
  // E2 is created with title and hypothesis only, then patched with its status and planned date.
  // E1, still pianificato, gets no patch, so its planned date is never sent.
  const std::vector<std::string> expected = {
      R"(POST /api/projects {"description":null,"name":"P","researchLineId":"L"})",
      R"(POST /api/projects/r2/experiments {"hypothesis":"H1","title":"E1"})",
      R"(POST /api/experiments/r3/notes {"body":"n1"})",
      R"(POST /api/experiments/r3/notes {"body":"n2"})",
      R"(POST /api/projects/r2/experiments {"hypothesis":null,"title":"E2"})",
      R"(PATCH /api/experiments/r6 {"hypothesis":null,"plannedDate":"2025-03-03","status":"concluso","title":"E2"})",
      R"(POST /api/experiments/r6/notes {"body":"n3"})",
      R"(POST /api/experiments/r6/notes {"body":"n4"})",
      R"(POST /api/experiments/r6/notes {"body":"n5"})",
  };
  EXPECT_EQ(seen, expected);
}

// Request 10 fails, so the upload stops there. The log ends at 10 and the reply carries the
// fixture's failure text.
TEST(MigrationUpload, StopsAtTheFirstFailedRequest) {
  FixtureServer fixture(testing::remote_fixture("http_fixture.js"));
  TestApp app;
  // Request 1 is the login; the third note of the second experiment is request 10.
  std::string c = testing::login(app, fixture.url() + "/failat/10", "u", "p");
  seed(app);
  // No researchLineId is given, yet the requests are still sent.
  auto r = app.call("migration_upload_project",
                    json::object{{"input", json::object{{"connectionId", c}, {"projectId", "p"}}}});
  EXPECT_EQ(r.message(), "bloccato");
  EXPECT_EQ(request_log(fixture).size(), 10u);
}

TEST(MigrationUpload, NoIdAndUnknownProject) {
  FixtureServer fixture(testing::remote_fixture("http_fixture.js"));
  TestApp app;
  // Before seed runs the store holds no project, so the lookup of nope fails before any upload
  // request.
  std::string c = testing::login(app, fixture.url() + "/emptyobj", "u", "p");
  auto missing =
      app.call("migration_upload_project",
               json::object{{"input", json::object{{"connectionId", c}, {"projectId", "nope"}}}});
  EXPECT_EQ(missing.message(), "Progetto locale non trovato");
  std::string n = testing::login(app, fixture.url() + "/noid", "u", "p");
  seed(app);
  auto result =
      app.ok("migration_upload_project",
             json::object{{"input", json::object{{"connectionId", n}, {"projectId", "p"}}}});
  // A project reply without an id gives an empty remote id, and that empty id is spliced into the
  // experiments path.
  EXPECT_EQ(result.as_object().at("remoteProjectId"), "");
  auto log = request_log(fixture);
  // Entry 3 follows two logins and the project request.
  EXPECT_EQ(log[3].as_object().at("path"), "/api/projects//experiments");
}

// Runs against the real collaboration server with an admin login. It checks that the uploaded
// project sits under the research line made for it and has both experiments.
TEST(MigrationUpload, AgainstTheRealServerLandsInTheLine) {
  TestApp app;
  std::string c = testing::login_admin(app);
  seed(app);
  auto line =
      app.ok("connections_remote_create_research_line",
             json::object{{"input", json::object{{"connectionId", c}, {"name", "Migrazioni"}}}});
  std::string line_id(line.as_object().at("id").as_string());
  auto result = app.ok("migration_upload_project",
                       json::object{{"input", json::object{{"connectionId", c},
                                                           {"projectId", "p"},
                                                           {"researchLineId", line_id}}}});
  std::string remote_id(result.as_object().at("remoteProjectId").as_string());
  auto experiments =
      app.ok("connections_remote_experiments",
             json::object{{"input", json::object{{"connectionId", c}, {"projectId", remote_id}}}});
  ASSERT_EQ(experiments.as_array().size(), 2u);
  auto projects = app.ok("connections_remote_projects", json::object{{"connectionId", c}});
  bool found = false;
  for (const auto& p : projects.as_array()) {
    if (p.as_object().at("id") == json::value(remote_id)) {
      found = true;
      EXPECT_EQ(p.as_object().at("research_line_id"), json::value(line_id));
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace nembrel::commands
