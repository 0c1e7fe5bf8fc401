// The dashboard summary: status counts, the merged activity feed (five per source, stable
// newest-first order, eight kept, labels cut at 80 code points) and the last four charts.
// Rows are written directly with chosen timestamps so that the order is exact.
#include "records/records_fixture.h"

namespace nembrel::testing {
namespace {

class DashboardTest : public RecordsTest {
 protected:
  void SetUp() override { proj = project(); }
  json::value summary(const std::string& id) {
    return app.ok("dashboard_summary", json::object{{"projectId", id}});
  }
  // "2025-01-01T00:00:MM+00:00"-style times: the text order is the time order.
  static std::string at(int minute) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "2025-01-01T00:%02d:00+00:00", minute);
    return buf;
  }
  std::string add_experiment(const std::string& title, int minute,
                             const std::string& status = "pianificato") {
    const std::string id = "e-" + title;
    exec(
        "INSERT INTO experiment (id, project_id, title, status, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
        {id, proj, title, status, at(minute)});
    return id;
  }
  void add_note(const std::string& exp_id, const std::string& body, int minute) {
    exec("INSERT INTO note VALUES (?1, ?2, ?3, ?4, ?4)", {new_id(), exp_id, body, at(minute)});
  }
  void add_version(const std::string& exp_id, const std::string& name, int minute) {
    const std::string ds = new_id();
    exec("INSERT INTO dataset VALUES (?1, ?2, ?3, 't', 't')", {ds, exp_id, name});
    exec("INSERT INTO dataset_version VALUES (?1, ?2, 1, 'f.csv', '[]', '[]', 0, NULL, ?3)",
         {new_id(), ds, at(minute)});
  }
  std::string new_id() { return "id-" + std::to_string(++ids); }
  // The feed as "type:label@minute" entries.
  std::vector<std::string> feed(const json::value& s) {
    std::vector<std::string> out;
    for (const auto& item : s.as_object().at("activity").as_array()) {
      EXPECT_EQ(item.as_object().size(), 3u);
      const std::string ts = text(item, "timestamp");
      out.push_back(text(item, "type") + ":" + text(item, "label") + "@" + ts.substr(14, 2));
    }
    return out;
  }
  std::string proj;
  int ids = 0;
};

TEST_F(DashboardTest, EmptyAndUnknownProjects) {
  const char* expected =
      R"({"activity":[],"recentVisualizations":[],)"
      R"("statusCounts":{"archiviato":0,"concluso":0,"in_corso":0,"pianificato":0}})";
  EXPECT_EQ(write_json(summary(proj)), expected);
  EXPECT_EQ(write_json(summary("nope")), expected);
}

TEST_F(DashboardTest, StatusCountsCoverOnlyThisProject) {
  add_experiment("a", 1, "in_corso");
  add_experiment("b", 2, "in_corso");
  add_experiment("c", 3, "archiviato");
  const auto other = project("Altro");
  experiment(other, "altrove");
  EXPECT_EQ(write_json(summary(proj).as_object().at("statusCounts")),
            R"({"archiviato":1,"concluso":0,"in_corso":2,"pianificato":0})");
}

TEST_F(DashboardTest, FeedTakesFivePerSourceMergesNewestFirstAndKeepsEight) {
  const auto e = add_experiment("E0", 0);
  // Notes at 10..15, versions at 20..25, experiments (updated) at 30..35.
  for (int i = 0; i < 6; ++i) add_note(e, "N" + std::to_string(i), 10 + i);
  for (int i = 0; i < 6; ++i) add_version(e, "D" + std::to_string(i), 20 + i);
  for (int i = 1; i <= 6; ++i) add_experiment("E" + std::to_string(i), 29 + i);
  const std::vector<std::string> expected = {
      "esperimento:E6@35", "esperimento:E5@34", "esperimento:E4@33", "esperimento:E3@32",
      "esperimento:E2@31", "dataset:D5@25",     "dataset:D4@24",     "dataset:D3@23"};
  EXPECT_EQ(feed(summary(proj)), expected);

  // Five notes newer than everything else: the sixth-newest note never shows up, and the
  // feed still holds only five notes although older kinds fill the rest.
  for (int i = 0; i < 6; ++i) add_note(e, "M" + std::to_string(i), 40 + i);
  const std::vector<std::string> notes_first = {
      "nota:M5@45", "nota:M4@44",        "nota:M3@43",        "nota:M2@42",
      "nota:M1@41", "esperimento:E6@35", "esperimento:E5@34", "esperimento:E4@33"};
  EXPECT_EQ(feed(summary(proj)), notes_first);
}

TEST_F(DashboardTest, EqualTimesKeepNotesThenVersionsThenExperiments) {
  const auto e = add_experiment("Esp", 7);
  add_version(e, "Dati", 7);
  add_note(e, "Nota", 7);
  const std::vector<std::string> expected = {"nota:Nota@07", "dataset:Dati@07",
                                             "esperimento:Esp@07"};
  EXPECT_EQ(feed(summary(proj)), expected);
}

TEST_F(DashboardTest, NoteLabelsAreCutAtEightyCodePoints) {
  const auto e = add_experiment("E", 0);
  auto repeat = [](const std::string& unit, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  struct Case {
    std::string body, label;
  };
  const Case cases[] = {
      {repeat("a", 100), repeat("a", 80)},
      {repeat("è", 100), repeat("è", 80)},             // 2 bytes each
      {repeat("⟦", 81), repeat("⟦", 80)},              // 3 bytes each
      {"x" + repeat("😀", 90), "x" + repeat("😀", 79)},  // 4 bytes each
      {repeat("b", 80), repeat("b", 80)},
      {"", ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    exec("DELETE FROM note");
    add_note(e, cases[i].body, 10);
    auto items = summary(proj).as_object().at("activity").as_array();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(text(items[0], "label"), cases[i].label) << i;
  }
  // Experiment titles and dataset names are never cut.
  add_version(e, repeat("d", 100), 20);
  add_experiment(repeat("t", 100), 30);
  auto items = summary(proj).as_object().at("activity").as_array();
  EXPECT_EQ(text(items[0], "label"), repeat("t", 100));
  EXPECT_EQ(text(items[1], "label"), repeat("d", 100));
}

TEST_F(DashboardTest, FourMostRecentlyChangedVisualizations) {
  const auto e = add_experiment("E", 0);
  exec("INSERT INTO dataset VALUES ('ds', ?1, 'd', 't', 't')", {e});
  for (int minute : {3, 9, 1, 7, 5}) {
    exec("INSERT INTO visualization VALUES (?1, ?2, 'ds', NULL, ?1, 'bar', '{}', 't', ?3)",
         {"v" + std::to_string(minute), e, at(minute)});
  }
  auto vis = summary(proj).as_object().at("recentVisualizations").as_array();
  ASSERT_EQ(vis.size(), 4u);
  std::vector<std::string> names;
  for (const auto& v : vis) names.push_back(text(v, "name"));
  EXPECT_EQ(names, (std::vector<std::string>{"v9", "v7", "v5", "v3"}));
  EXPECT_EQ(write_json(vis[0]),
            R"({"chart_type":"bar","config_json":"{}","created_at":"t","dataset_id":"ds",)"
            R"("experiment_id":"e-E","id":"v9","locked_version_id":null,"name":"v9",)"
            R"("updated_at":"2025-01-01T00:09:00+00:00"})");
}

}  // namespace
}  // namespace nembrel::testing
