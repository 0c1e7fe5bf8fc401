// A fresh encrypted store plus short ways to build the research hierarchy through the real
// commands, and to look at the store directly between calls.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/test_support.h"

namespace nembrel::testing {

// Each test gets its own fixture and so a fresh TestApp; the helpers below create records only
// through app.ok with the same commands the interface uses, and return either the reply row or
// just its id.
class RecordsTest : public ::testing::Test {
 protected:
  // Copies a string member out of an object reply so the result does not depend on the lifetime of
  // v.
  std::string text(const json::value& v, std::string_view key) {
    return std::string(v.as_object().at(key).as_string());
  }
  std::string research_line(const std::string& name = "Linea") {
    return text(app.ok("research_line_create", json::object{{"input", {{"name", name}}}}), "id");
  }
  std::string project(const std::string& name = "Progetto", std::string line = "") {
    // With no line given a new research line is created, so every such call adds one line besides
    // the project.
    if (line.empty()) line = research_line();
    json::object input{{"name", name}, {"researchLineId", line}};
    return text(app.ok("project_create", json::object{{"input", input}}), "id");
  }
  json::value experiment_row(const std::string& project_id, const std::string& title,
                             const json::value& hypothesis = nullptr) {
    // An absent hypothesis is sent as an explicit JSON null rather than left out of the input.
    json::object input{{"projectId", project_id}, {"title", title}, {"hypothesis", hypothesis}};
    return app.ok("experiment_create", json::object{{"input", input}});
  }
  std::string experiment(const std::string& project_id, const std::string& title = "Esperimento",
                         const json::value& hypothesis = nullptr) {
    return text(experiment_row(project_id, title, hypothesis), "id");
  }
  json::value note_row(const std::string& experiment_id, const std::string& body) {
    json::object input{{"experimentId", experiment_id}, {"body", body}};
    return app.ok("note_create", json::object{{"input", input}});
  }
  std::string note(const std::string& experiment_id, const std::string& body) {
    return text(note_row(experiment_id, body), "id");
  }
  json::value update_note(const std::string& id, const std::string& body) {
    return app.ok("note_update", json::object{{"input", {{"id", id}, {"body", body}}}});
  }
  // One value from the store, read directly (no command involved).
  json::value scalar(std::string_view sql, const db::Params& params = {}) {
    // Runs on the app's own connection, so it sees exactly what the commands wrote.
    auto rows = db::query_all(app.connection(), sql, params);
    EXPECT_TRUE(rows.ok()) << sql << ": " << (rows.ok() ? "" : rows.message());
    if (!rows.ok() || rows->empty()) return nullptr;
    const auto& row = rows->front().as_object();
    // Takes the first member of the first row, so the query should select one column.
    return row.begin()->value();
  }
  int64_t count(std::string_view sql, const db::Params& params = {}) {
    return scalar(sql, params).as_int64();
  }
  void exec(std::string_view sql, const db::Params& params = {}) {
    auto done = db::execute(app.connection(), sql, params);
    // As with any gtest ASSERT in a helper, a failure ends only this call, not the calling test.
    ASSERT_TRUE(done.ok()) << sql << ": " << done.message();
  }
  json::array search(const std::string& query) {
    return app.ok("search_query", json::object{{"rawQuery", query}}).at("hits").as_array();
  }

  TestApp app;
};

}  // namespace nembrel::testing
