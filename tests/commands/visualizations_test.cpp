/*
 * Tests the visualization commands against one project, experiment and dataset set up by the
 * fixture. The tests cover how a chart's config is stored as text, the optional pin to a dataset
 * version, which fields an update replaces, newest-first listing, and the errors for unknown ids,
 * missing fields and foreign keys. Helpers build each create call from the fixture's ids.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/test_support.h"

namespace nembrel::commands {
namespace {

using namespace std::literals;

// The texts given here are expected to parse, so value() is taken without a check.
json::value parse(std::string_view text) { return parse_json(text).value(); }

class VisualizationsTest : public ::testing::Test {
 protected:
  // Inserts project p1 and experiment e1 directly with SQL, ignoring the results. The dataset is
  // made through dataset_create so it has a latest version, whose id is kept for pinning.
  VisualizationsTest() {
    auto& conn = app.connection();
    for (const char* sql : {
             "INSERT INTO project (id, name, created_at, updated_at) VALUES ('p1', 'P', 't', 't')",
             "INSERT INTO experiment (id, project_id, title, created_at, updated_at) "
             "VALUES ('e1', 'p1', 'E', 't', 't')",
         }) {
      (void)db::execute(conn, sql);
    }
    auto dataset = app.ok("dataset_create", parse(R"({"input":{"experimentId":"e1","name":"d",
        "fileName":"f.csv","columns":["a"],"rows":[[1]]}})"));
    dataset_id = std::string(dataset.at("id").as_string());
    version_id = std::string(dataset.at("latestVersion").at("id").as_string());
  }

  // Creates a chart in experiment e1 on the fixture's dataset and returns the stored row. pinned
  // sets lockedVersionId to the dataset's latest version.
  json::object create(const json::value& config, std::string_view chart_type = "scatter",
                      bool pinned = false) {
    json::object in{{"experimentId", "e1"},
                    {"datasetId", dataset_id},
                    {"name", "grafico"},
                    {"chartType", chart_type},
                    {"config", config}};
    if (pinned) in["lockedVersionId"] = version_id;
    return app.ok("visualization_create", json::object{{"input", in}}).as_object();
  }

  testing::TestApp app;
  std::string dataset_id;
  std::string version_id;
};

TEST_F(VisualizationsTest, ConfigIsStoredAsCompactTextWithSortedKeys) {
  struct Case {
    const char* config;
    const char* stored;
  };
  // Configs are stored as compact JSON with object keys sorted at any depth, including objects
  // inside arrays. null is stored as "null", and non-ASCII text and 1.5 come back unchanged.
  const Case cases[] = {
      {R"({"xColumn":"t","yColumn":"v","bins":20})", R"({"bins":20,"xColumn":"t","yColumn":"v"})"},
      {R"({"zColumn":"z","yColumn":"y","xColumn":"x","valueColumn":"v","categoryColumn":"c",
           "bins":1.5})",
       R"({"bins":1.5,"categoryColumn":"c","valueColumn":"v","xColumn":"x","yColumn":"y","zColumn":"z"})"},
      {"null", "null"},
      {R"([ {"b": 1, "a": "à"} ])", R"([{"a":"à","b":1}])"},
  };
  for (const auto& c : cases) {
    auto row = create(parse(c.config));
    EXPECT_EQ(row["config_json"].as_string(), c.stored);
  }
  auto listed = app.ok("visualization_list", parse(R"({"experimentId":"e1"})")).as_array();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_TRUE(listed[0].at("config_json").is_string());  // text, for the caller to parse
}

TEST_F(VisualizationsTest, CreateKeepsAnyChartTypeAndThePinWhichEveryUpdateRewrites) {
  // "violin" is accepted, so the chart type is not limited to a fixed list.
  auto row = create(parse(R"({"bins":10})"), "violin", /*pinned=*/true);
  EXPECT_EQ(row["chart_type"].as_string(), "violin");
  EXPECT_EQ(row["locked_version_id"].as_string(), version_id);
  EXPECT_EQ(row["experiment_id"].as_string(), "e1");
  EXPECT_EQ(row["created_at"], row["updated_at"]);

  // The 2 ms pause makes the update's timestamp differ from the creation's, so EXPECT_GT on the
  // two timestamp strings can pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto updated =
      app.ok("visualization_update",
             json::object{{"input", json::object{{"id", row["id"]},
                                                 {"name", "nuovo"},
                                                 {"chartType", "line"},
                                                 {"config", parse(R"({"b":1,"a":2})")}}}})
          .as_object();
  // The update keeps dataset_id and created_at but sets the pin from its input, so leaving out
  // lockedVersionId clears the earlier pin.
  EXPECT_TRUE(updated["locked_version_id"].is_null());  // no lockedVersionId: unpinned
  EXPECT_EQ(updated["name"].as_string(), "nuovo");
  EXPECT_EQ(updated["chart_type"].as_string(), "line");
  EXPECT_EQ(updated["config_json"].as_string(), R"({"a":2,"b":1})");
  EXPECT_EQ(updated["created_at"], row["created_at"]);
  EXPECT_GT(updated["updated_at"].as_string(), row["updated_at"].as_string());
  EXPECT_EQ(updated["dataset_id"], row["dataset_id"]);
}

TEST_F(VisualizationsTest, ListIsNewestFirstAndUnknownIdsBehaveAsAgreed) {
  // The pause gives the two charts different timestamps, so the newest-first order can be checked.
  auto older = create(parse("{}"));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto newer = create(parse("{}"));
  auto list = app.ok("visualization_list", parse(R"({"experimentId":"e1"})")).as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("id"), newer["id"]);

  auto missing = app.call("visualization_update",
                          R"({"input":{"id":"nope","name":"n","chartType":"bar","config":{}}})"sv);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "not found");
  // Both calls use the unknown id "nope", yet the second reports the missing config field. So
  // input is validated before the id is looked up.
  auto no_config =
      app.call("visualization_update", R"({"input":{"id":"nope","name":"n","chartType":"bar"}})"sv);
  ASSERT_FALSE(no_config.ok());
  EXPECT_NE(no_config.message().find("field `config`: missing key"), std::string::npos);

  auto bad_dataset = app.call("visualization_create", R"({"input":{"experimentId":"e1",
      "datasetId":"nope","name":"n","chartType":"bar","config":{}}})"sv);
  ASSERT_FALSE(bad_dataset.ok());
  // An unknown dataset id is rejected by the database's foreign key, and its message is returned
  // as is.
  EXPECT_EQ(bad_dataset.message(), "FOREIGN KEY constraint failed");

  EXPECT_EQ(app.ok("visualization_delete", json::object{{"id", older["id"]}}),
            parse(R"({"ok":true})"));
  // Deleting the same id a second time still answers ok.
  EXPECT_EQ(app.ok("visualization_delete", json::object{{"id", older["id"]}}),
            parse(R"({"ok":true})"));
  EXPECT_EQ(app.ok("visualization_list", parse(R"({"experimentId":"e1"})")).as_array().size(), 1u);
}

}  // namespace
}  // namespace nembrel::commands
