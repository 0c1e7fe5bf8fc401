// The dashboard summary: status counts, the merged activity feed (each item once at its last
// change, stable newest-first order, eight kept, note labels cut between words) and the last
// four charts.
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

TEST_F(DashboardTest, FeedHoldsTheEightNewestChangesWhateverTheirKind) {
  const auto e = add_experiment("E0", 0);
  // Notes at 10..15, datasets at 20..25, experiments (updated) at 30..35.
  for (int i = 0; i < 6; ++i) add_note(e, "N" + std::to_string(i), 10 + i);
  for (int i = 0; i < 6; ++i) add_version(e, "D" + std::to_string(i), 20 + i);
  for (int i = 1; i <= 6; ++i) add_experiment("E" + std::to_string(i), 29 + i);
  const std::vector<std::string> expected = {
      "esperimento:E6@35", "esperimento:E5@34", "esperimento:E4@33", "esperimento:E3@32",
      "esperimento:E2@31", "esperimento:E1@30", "dataset:D5@25",     "dataset:D4@24"};
  EXPECT_EQ(feed(summary(proj)), expected);

  // Eight notes newer than everything else fill the whole feed.
  for (int i = 0; i < 8; ++i) add_note(e, "M" + std::to_string(i), 40 + i);
  const auto notes_only = feed(summary(proj));
  ASSERT_EQ(notes_only.size(), 8u);
  EXPECT_EQ(notes_only.front(), "nota:M7@47");
  EXPECT_EQ(notes_only.back(), "nota:M0@40");
}

TEST_F(DashboardTest, EachItemAppearsOnceAtItsLastChange) {
  const auto e = add_experiment("Esp", 1);
  // A dataset with three versions is one entry, at its newest version.
  exec("INSERT INTO dataset VALUES ('ds', ?1, 'Misure', 't', 't')", {e});
  for (int minute : {2, 9, 4}) {
    exec("INSERT INTO dataset_version VALUES (?1, 'ds', ?2, 'f.csv', '[]', '[]', 0, NULL, ?3)",
         {new_id(), minute, at(minute)});
  }
  add_note(e, "Nota", 3);
  exec("UPDATE note SET updated_at = ?1", {at(7)});
  exec("UPDATE experiment SET updated_at = ?1 WHERE id = ?2", {at(5), e});
  const std::vector<std::string> expected = {"dataset:Misure@09", "nota:Nota@07",
                                             "esperimento:Esp@05"};
  EXPECT_EQ(feed(summary(proj)), expected);
}

TEST_F(DashboardTest, EqualTimesKeepNotesThenVersionsThenExperiments) {
  const auto e = add_experiment("Esp", 7);
  add_version(e, "Dati", 7);
  add_note(e, "Nota", 7);
  const std::vector<std::string> expected = {"nota:Nota@07", "dataset:Dati@07",
                                             "esperimento:Esp@07"};
  EXPECT_EQ(feed(summary(proj)), expected);
}

TEST_F(DashboardTest, NoteLabelsAreOneLineCutBetweenWords) {
  const auto e = add_experiment("E", 0);
  auto repeat = [](const std::string& unit, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  const std::string word9 = "abcdefgh ";  // 9 code points with its space
  struct Case {
    std::string body, label;
  };
  const Case cases[] = {
      {repeat("b", 80), repeat("b", 80)},  // exactly the limit: whole, no ellipsis
      {"", ""},
      {"  riga uno\n\n\triga   due  ", "riga uno riga due"},
      // Ten words of eight letters: the ninth would be cut at the limit, so it is left out.
      {repeat(word9, 10), repeat(word9, 7) + "abcdefgh\u2026"},
      {repeat("è", 40) + " " + repeat("è", 60), repeat("è", 40) + "\u2026"},  // 2 bytes each
      // One word longer than the limit is cut inside, never inside a character.
      {repeat("a", 100), repeat("a", 79) + "\u2026"},
      {"x" + repeat("😀", 90), "x" + repeat("😀", 78) + "\u2026"},  // 4 bytes each
      {repeat("⟦", 81), repeat("⟦", 79) + "\u2026"},              // 3 bytes each
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    exec("DELETE FROM note");
    add_note(e, cases[i].body, 10);
    auto items = summary(proj).as_object().at("activity").as_array();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(text(items[0], "label"), cases[i].label) << i;
  }
  // Experiment titles and dataset names are never cut: the view wraps them.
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
