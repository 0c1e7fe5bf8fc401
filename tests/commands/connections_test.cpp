// Server connections and the fifteen remote workspace commands, against the real
// collaboration server, with a recording fixture server for the exact request shapes.
#include <gtest/gtest.h>

#include "nembrel_lib/commands/connections/connection_store.h"
#include "remote/collab_server.h"
#include "support/test_support.h"

namespace nembrel::commands {
namespace {

using testing::CollabServer;
using testing::FixtureServer;
using testing::login;
using testing::login_admin;
using testing::TestApp;

// Exercises the connection commands through a TestApp: login and register save a connection whose
// token goes to the app's credential store, and the remote commands reach the server through the
// saved URL and token. Most tests share one live CollabServer, so they use fresh names and check
// lower bounds where other tests may have left data. RequestShapes points a connection at a
// FixtureServer, which answers each request with an echo of its method, path, authorization header
// and body, and compares those per command. The parse helper turns the expected JSON literals into
// values for comparison.
json::value parse(std::string_view text) { return parse_json(text).value(); }

TEST(Connections, LoginStoresTheTokenOnlyInTheCredentialStore) {
  TestApp app;
  EXPECT_EQ(app.ok("connections_list"), json::array());
  auto& server = CollabServer::shared();
  // Two trailing slashes are appended on purpose: the listing below expects the URL saved exactly
  // as typed, and the remote call further down must still reach the server through it.
  std::string url = server.url() + "//";
  std::string id = login(app, url, server.admin_username(), server.admin_password());

  auto list = app.ok("connections_list");
  ASSERT_EQ(list.as_array().size(), 1u);
  // The listing carries only id, name, url and username, with no token field; the expected name
  // and username follow from what login sends for the admin account.
  EXPECT_EQ(list.as_array()[0],
            (json::object{{"id", id}, {"name", "srv"}, {"url", url}, {"username", "admin"}}));

  // read yields a result wrapping an optional, so both ok() and a present value are required
  // before the token can be dereferenced.
  auto token = app.context().credentials.read(connections::kTokenService, id);
  ASSERT_TRUE(token.ok() && token.value());
  ASSERT_FALSE((*token)->empty());
  // hex() renders the blob column as text; its single byte 00 shows that the token itself was not
  // written to the table.
  auto rows =
      db::query_all(app.connection(), "SELECT hex(token_encrypted) AS t FROM server_connection");
  EXPECT_EQ(rows->at(0).as_object().at("t"), "00");

  // A remote call works through the stored URL with trailing slashes.
  auto lines = app.call("connections_remote_research_lines", json::object{{"connectionId", id}});
  ASSERT_TRUE(lines.ok()) << lines.message();

  // Removal answers {"ok":true} and also deletes the stored credential, which the next line
  // checks.
  EXPECT_EQ(app.ok("connections_remove", json::object{{"id", id}}), parse(R"({"ok":true})"));
  EXPECT_FALSE(app.context().credentials.read(connections::kTokenService, id)->has_value());
  auto gone = app.call("connections_remote_projects", json::object{{"connectionId", id}});
  // After removal the connection id is unknown, so remote commands fail with the "connection not
  // found" message instead of reaching the server.
  EXPECT_EQ(gone.message(), "Connessione non trovata");
  // Removing an id that never existed still reports success, so removal can be repeated.
  EXPECT_EQ(app.ok("connections_remove", json::object{{"id", "nope"}}), parse(R"({"ok":true})"));
}

TEST(Connections, RefusalsStoreNothing) {
  TestApp app;
  auto& server = CollabServer::shared();
  auto refused =
      app.call("connections_login", json::object{{"input", json::object{{"name", "s"},
                                                                        {"url", server.url()},
                                                                        {"username", "admin"},
                                                                        {"password", "wrong"}}}});
  // A wrong password on login yields the "invalid credentials" message.
  EXPECT_EQ(refused.message(), "Credenziali non valide");
  // Registering the existing admin username is refused with the "username already taken" message.
  auto bad_register = app.call("connections_register",
                               json::object{{"input", json::object{{"name", "s"},
                                                                   {"url", server.url()},
                                                                   {"username", "admin"},
                                                                   {"password", "password-123"}}}});
  EXPECT_EQ(bad_register.message(), "Nome utente già in uso");
  // No server is started on the port from free_port here, so the request cannot connect and the
  // command must fail.
  auto unreachable = app.call(
      "connections_login",
      json::object{{"input", json::object{{"name", "s"},
                                          {"url", "http://127.0.0.1:" +
                                                      std::to_string(testing::free_port())},
                                          {"username", "a"},
                                          {"password", "b"}}}});
  EXPECT_FALSE(unreachable.ok());
  // None of the three refused attempts left a connection behind.
  EXPECT_EQ(app.ok("connections_list"), json::array());
}

TEST(Connections, RegisterCreatesAWorkingConnection) {
  TestApp app;
  auto& server = CollabServer::shared();
  // Register creates the account and a connection in one call, and its reply carries the new
  // connection's id.
  auto reply = app.ok("connections_register",
                      json::object{{"input", json::object{{"name", "s"},
                                                          {"url", server.url()},
                                                          {"username", "conn-test-registered"},
                                                          {"password", "password-123"},
                                                          {"displayName", "Ada"}}}});
  std::string id(reply.as_object().at("id").as_string());
  auto projects = app.call("connections_remote_projects", json::object{{"connectionId", id}});
  ASSERT_TRUE(projects.ok()) << projects.message();
  // A freshly registered user belongs to no project, so the list is empty.
  EXPECT_EQ(projects.value(), json::array());
}

TEST(Connections, MissingTokenIsReportedWithoutNetworkTraffic) {
  TestApp app;
  std::string id = login_admin(app);
  // Only the credential is deleted; the connection row stays, so the command finds the connection
  // but has no token to send.
  ASSERT_TRUE(app.context().credentials.remove(connections::kTokenService, id).ok());
  auto r = app.call("connections_remote_projects", json::object{{"connectionId", id}});
  EXPECT_EQ(r.message(), "Nessun token salvato per questa connessione");
}

// Every workspace command once against the real server, in the order a user would meet them.
TEST(RemoteWorkspace, EveryCommandAgainstTheRealServer) {
  TestApp app;
  std::string c = login_admin(app);
  // Wraps each input under "input" with the connection id added, records a failure with the
  // command name without stopping the test, and returns a null value on failure.
  auto call = [&](std::string_view name, json::object input) {
    input["connectionId"] = c;
    auto r = app.call(name, json::object{{"input", input}});
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.message());
    return r.ok() ? r.value() : json::value();
  };
  auto id_of = [](const json::value& v) { return std::string(v.as_object().at("id").as_string()); };

  auto line = call("connections_remote_create_research_line", {{"name", "Linea condivisa"}});
  std::string line_id = id_of(line);
  // An omitted description comes back as null.
  EXPECT_TRUE(line.as_object().at("description").is_null());
  // Commands that take only the connection id get it at top level, not under "input".
  auto lines = app.ok("connections_remote_research_lines", json::object{{"connectionId", c}});
  EXPECT_FALSE(lines.as_array().empty());

  auto member = call("connections_remote_add_research_line_member", {{"researchLineId", line_id},
                                                                     {"username", "line-member"},
                                                                     {"password", "password-123"},
                                                                     {"role", "ricercatore"}});
  EXPECT_EQ(member.as_object().at("username"), "line-member");
  auto line_members =
      call("connections_remote_research_line_members", {{"researchLineId", line_id}});
  // Only a lower bound, since the line may already hold members besides the one just added.
  EXPECT_GE(line_members.as_array().size(), 1u);

  // The project lands in the line it is created under.
  auto project = call("connections_remote_create_project",
                      {{"name", "Progetto"}, {"description", "d"}, {"researchLineId", line_id}});
  std::string project_id = id_of(project);
  // The research_line_id in the reply is compared as a JSON string against the id of the line
  // created above.
  EXPECT_EQ(project.as_object().at("research_line_id"), json::value(line_id));
  auto loose = call("connections_remote_create_project", {{"name", "Senza linea"}});
  // A project created without a line has a null research_line_id.
  EXPECT_TRUE(loose.as_object().at("research_line_id").is_null());
  auto projects = app.ok("connections_remote_projects", json::object{{"connectionId", c}});
  // At least the two projects just created; the shared server may hold others.
  EXPECT_GE(projects.as_array().size(), 2u);

  auto experiment =
      call("connections_remote_create_experiment", {{"projectId", project_id}, {"title", "E1"}});
  std::string experiment_id = id_of(experiment);
  // A new experiment starts with status "pianificato".
  EXPECT_EQ(experiment.as_object().at("status"), "pianificato");
  auto updated = call("connections_remote_update_experiment", {{"id", experiment_id},
                                                               {"title", "E1b"},
                                                               {"hypothesis", "h"},
                                                               {"status", "concluso"},
                                                               {"plannedDate", "2025-05-01"}});
  // The update sets status and planned date, and the reply reflects both.
  EXPECT_EQ(updated.as_object().at("status"), "concluso");
  EXPECT_EQ(updated.as_object().at("planned_date"), "2025-05-01");
  auto experiments = call("connections_remote_experiments", {{"projectId", project_id}});
  // Exactly one, because the project is new and got only this experiment.
  EXPECT_EQ(experiments.as_array().size(), 1u);

  auto note =
      call("connections_remote_create_note", {{"experimentId", experiment_id}, {"body", "Nota"}});
  EXPECT_EQ(note.as_object().at("body"), "Nota");
  auto notes = call("connections_remote_notes", {{"experimentId", experiment_id}});
  EXPECT_EQ(notes.as_array().size(), 1u);

  auto added = call("connections_remote_add_member", {{"projectId", project_id},
                                                      {"username", "project-member"},
                                                      {"password", "password-123"},
                                                      {"displayName", "Bea"},
                                                      {"role", "tesista"}});
  // The add-member reply carries the user's id, which the role update needs.
  std::string user_id = id_of(added);
  auto role = call("connections_remote_update_member_role",
                   {{"projectId", project_id}, {"userId", user_id}, {"role", "dottorando"}});
  EXPECT_EQ(role.as_object().at("role"), "dottorando");
  auto members = call("connections_remote_members", {{"projectId", project_id}});
  EXPECT_GE(members.as_array().size(), 2u);
  auto activity = call("connections_remote_activity", {{"projectId", project_id}});
  // Only a lower bound is checked, since this project has already seen several changes above.
  EXPECT_GE(activity.as_array().size(), 3u);

  // A refusal carries the server's own text.
  auto refused =
      app.call("connections_remote_experiments",
               json::object{{"input", json::object{{"connectionId", c}, {"projectId", "nope"}}}});
  // The error text is passed through from the server, here its "project not found" message.
  EXPECT_EQ(refused.message(), "Progetto non trovato");
}

// The exact method, path and body of each command, omitted optional fields as null.
TEST(RemoteWorkspace, RequestShapes) {
  // The fixture server runs the http_fixture.js script and replies to each request with an "echo"
  // object.
  FixtureServer fixture(testing::remote_fixture("http_fixture.js"));
  TestApp app;
  std::string c = login(app, fixture.url() + "/ok/", "u", "p");
  auto token = app.context().credentials.read(connections::kTokenService, c);
  // The fixture's login issues tok-1, which every request below must send as a bearer token.
  EXPECT_EQ(**token, "tok-1");

  struct Case {
    const char* command;
    const char* input;  // without connectionId; "" for the bare connectionId argument
    const char* method;
    const char* path;
    const char* body;  // "null" when none
  };
  // Optional fields left out of the input must still appear in the body as null. Ids are
  // percent-encoded as one path segment, for example "p/../x?y" becomes p%2F%2E%2E%2Fx%3Fy and "u
  // 1" becomes u%201.
  const Case cases[] = {
      {"connections_remote_research_lines", "", "GET", "/api/research-lines", "null"},
      {"connections_remote_create_research_line", R"({"name":"L"})", "POST", "/api/research-lines",
       R"({"description":null,"name":"L"})"},
      {"connections_remote_research_line_members", R"({"researchLineId":"l1"})", "GET",
       "/api/research-lines/l1/members", "null"},
      {"connections_remote_add_research_line_member",
       R"({"researchLineId":"l1","username":"u","role":"osservatore"})", "POST",
       "/api/research-lines/l1/members",
       R"({"displayName":null,"password":null,"role":"osservatore","username":"u"})"},
      {"connections_remote_projects", "", "GET", "/api/projects", "null"},
      {"connections_remote_create_project", R"({"name":"P"})", "POST", "/api/projects",
       R"({"description":null,"name":"P","researchLineId":null})"},
      {"connections_remote_create_project",
       R"({"name":"P","description":"D","researchLineId":"l1"})", "POST", "/api/projects",
       R"({"description":"D","name":"P","researchLineId":"l1"})"},
      // An id stays one path segment, whatever it holds.
      {"connections_remote_experiments", R"({"projectId":"p/../x?y"})", "GET",
       "/api/projects/p%2F%2E%2E%2Fx%3Fy/experiments", "null"},
      {"connections_remote_create_experiment", R"({"projectId":"p1","title":"T"})", "POST",
       "/api/projects/p1/experiments", R"({"hypothesis":null,"title":"T"})"},
      {"connections_remote_update_experiment", R"({"id":"e1","title":"T","status":"in_corso"})",
       "PATCH", "/api/experiments/e1",
       R"({"hypothesis":null,"plannedDate":null,"status":"in_corso","title":"T"})"},
      {"connections_remote_notes", R"({"experimentId":"e1"})", "GET", "/api/experiments/e1/notes",
       "null"},
      {"connections_remote_create_note", R"({"experimentId":"e1","body":"B"})", "POST",
       "/api/experiments/e1/notes", R"({"body":"B"})"},
      {"connections_remote_activity", R"({"projectId":"p1"})", "GET", "/api/projects/p1/activity",
       "null"},
      {"connections_remote_members", R"({"projectId":"p1"})", "GET", "/api/projects/p1/members",
       "null"},
      {"connections_remote_add_member", R"({"projectId":"p1","username":"u","role":"tesista"})",
       "POST", "/api/projects/p1/members",
       R"({"displayName":null,"password":null,"role":"tesista","username":"u"})"},
      {"connections_remote_update_member_role",
       R"({"projectId":"p1","userId":"u 1","role":"responsabile"})", "PATCH",
       "/api/projects/p1/members/u%201", R"({"role":"responsabile"})"},
  };
  for (const auto& k : cases) {
    json::object args;
    // An empty input string marks a command that takes the connection id at top level; all others
    // get it inside the parsed input object.
    if (*k.input) {
      auto input = parse(k.input).as_object();
      input["connectionId"] = c;
      args["input"] = input;
    } else {
      args["connectionId"] = c;
    }
    auto reply = app.call(k.command, args);
    ASSERT_TRUE(reply.ok()) << k.command << ": " << reply.message();
    // reply-> reads the echo the fixture built from the request it received.
    const auto& echo = reply->as_object().at("echo").as_object();
    EXPECT_EQ(echo.at("method"), k.method) << k.command;
    EXPECT_EQ(echo.at("path"), k.path) << k.command;
    EXPECT_EQ(echo.at("authorization"), "Bearer tok-1") << k.command;
    // Bodies are compared as parsed JSON, so key order and spacing do not matter, and "null"
    // stands for a request without a body.
    EXPECT_EQ(echo.at("body"), parse(k.body)) << k.command;
  }
}

TEST(RemoteWorkspace, MissingRequiredFieldFailsBeforeAnyWork) {
  TestApp app;
  // The connection id "x" does not exist, yet the error names the missing "body" field, so input
  // is validated before the connection is looked up.
  auto r =
      app.call("connections_remote_create_note",
               json::object{{"input", json::object{{"connectionId", "x"}, {"experimentId", "e"}}}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("body"), std::string::npos);
}

}  // namespace
}  // namespace nembrel::commands
