/*
 * Tests the dataset commands against a real store in a test application. It covers creating
 * datasets and versions, the JSON text their tables are stored as, input checks, caller-named
 * uploads and withdrawing them, list order, what a delete takes with it, and saving exports
 * through the host's save dialog. The fixture seeds one project and one experiment so that every
 * create has a parent. Its helpers build command arguments from JSON text and read one-value
 * counts straight from the store. Most tests check both the reply and the rows left behind, so a
 * failing command is shown to leave no partial dataset, version or search row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "nembrel_lib/commands/datasets/export_file.h"
#include "support/test_support.h"

namespace nembrel::commands {
namespace {

using namespace std::literals;

// Takes the parsed value without checking it, so every caller must pass valid JSON text.
json::value parse(std::string_view text) { return parse_json(text).value(); }

// Converts to an owned std::string so results can be compared with literals and joined into
// request text.
std::string str(const json::value& v) { return std::string(v.as_string()); }

class DatasetsTest : public ::testing::Test {
 protected:
  // Seeds project p1 and experiment e1, the parents every dataset in these tests hangs from. The
  // insert results are cast away, so a failed seed only shows up through later assertions.
  DatasetsTest() {
    auto& conn = app.connection();
    (void)db::execute(conn,
                      "INSERT INTO project (id, name, created_at, updated_at) "
                      "VALUES ('p1', 'P', 't', 't')");
    (void)db::execute(conn,
                      "INSERT INTO experiment (id, project_id, title, created_at, updated_at) "
                      "VALUES ('e1', 'p1', 'E', 't', 't')");
  }

  // Starts from a fixed input with experimentId e1 and fileName f.csv. It then sets name as a
  // string and columns and rows as parsed JSON, so each case can give its table as text. app.ok is
  // the call the tests use when success is expected, and the dataset object of its reply is
  // returned.
  json::object create(std::string_view name, std::string_view columns, std::string_view rows) {
    auto args = parse(R"({"input":{"experimentId":"e1","fileName":"f.csv"}})");
    // A reference into args, so the assignments below edit the request that is sent.
    auto& in = args.as_object()["input"].as_object();
    in["name"] = name;
    in["columns"] = parse(columns);
    in["rows"] = parse(rows);
    return app.ok("dataset_create", args).as_object();
  }

  // Builds the request as text so that extra, which must begin with a comma, can splice further
  // input keys in after rows. For example, extra ,"note":null gives
  // ...,"rows":[[1]],"note":null}}. Every version added this way is column a with the single row
  // [[1]] from g.csv.
  json::object add_version(const std::string& dataset_id, std::string_view extra = "") {
    std::string text = R"({"input":{"datasetId":")" + dataset_id +
                       R"(","fileName":"g.csv","columns":["a"],"rows":[[1]])" + std::string(extra) +
                       "}}";
    return app.ok("dataset_add_version", parse(text)).as_object();
  }

  // Returns the first column of the one row the query yields, so callers pass single-value queries
  // such as SELECT COUNT(*). The code does not check that a row came back.
  int64_t count(std::string_view sql) {
    auto row = db::query_one(app.connection(), sql).value();
    return row->begin()->value().as_int64();
  }

  // Each test gets its own app and store, so counts start from the two rows the constructor seeds.
  testing::TestApp app;
};

// Each case sends columns and rows as JSON text and compares the stored strings. Whitespace is
// dropped, object keys come out sorted, and cells are neither converted, padded nor cut. A first
// version also gets number 1, a null note, the create's file name and the dataset's creation time.
TEST_F(DatasetsTest, TablesAreStoredAsCompactSortedJsonKeepingEveryCellAsReceived) {
  struct Case {
    const char* columns;
    const char* rows;
    const char* columns_json;
    const char* rows_json;
    int64_t row_count;
  };
  // In the last case, 2.5e-8 is written 2.5e-08 and 1e300 is written 1e+300, while 0.1 keeps its
  // short form. Keys are reordered a before b and c before d at both nesting levels.
  const Case cases[] = {
      // mixed cells: integers stay integers, null stays null
      {R"([ "a", "b" ])", R"([ [1, "x"], [2, null] ])", R"(["a","b"])", R"([[1,"x"],[2,null]])", 2},
      // no rows
      {R"(["a"])", "[]", R"(["a"])", "[]", 0},
      // ragged rows are neither padded nor cut; empty rows stay empty
      {R"(["a","b"])", R"([[1],[1,2,3],[]])", R"(["a","b"])", R"([[1],[1,2,3],[]])", 3},
      // numbers in shortest round-trip form, booleans, UTF-8 text, nested objects sorted
      {R"(["città"])",
       R"([[0.1, 2.5e-8, 1e300, -7, true, "città ⟦x⟧ \"q\"", {"b":1,"a":[{"d":0,"c":1}]}]])",
       R"(["città"])",
       R"([[0.1,2.5e-08,1e+300,-7,true,"città ⟦x⟧ \"q\"",{"a":[{"c":1,"d":0}],"b":1}]])", 1},
  };
  for (const auto& c : cases) {
    auto dataset = create("d", c.columns, c.rows);
    auto& v = dataset["latestVersion"].as_object();
    // Streaming rows into the failure message shows which case broke, since the cases carry no
    // index.
    EXPECT_EQ(str(v["columns_json"]), c.columns_json) << c.rows;
    EXPECT_EQ(str(v["rows_json"]), c.rows_json) << c.rows;
    EXPECT_EQ(v["row_count"].as_int64(), c.row_count);
    EXPECT_EQ(v["version_number"].as_int64(), 1);
    EXPECT_TRUE(v["note"].is_null());
    EXPECT_EQ(str(v["file_name"]), "f.csv");
    EXPECT_EQ(v["dataset_id"], dataset["id"]);
    // A fresh dataset has never been updated, and its first version carries the same timestamp.
    EXPECT_EQ(dataset["created_at"], dataset["updated_at"]);
    EXPECT_EQ(v["created_at"], dataset["created_at"]);
  }
}

// The search row takes the dataset name as its title and has an empty body. Its project_id p1
// comes from experiment e1, since the input names only experimentId.
TEST_F(DatasetsTest, CreateWritesTheSearchRowOfTheDataset) {
  auto dataset = create("Misure di temperatura", R"(["a"])", "[]");
  auto row = db::query_one(app.connection(),
                           "SELECT entity_type, project_id, title, body FROM search_index "
                           "WHERE entity_id = ?1",
                           {str(dataset["id"])})
                 .value();
  ASSERT_TRUE(row.has_value());
  // Comparing the row as one JSON object checks that exactly these four columns came back, with
  // these values.
  EXPECT_EQ(json::value(*row), parse(R"({"body":"","entity_type":"dataset","project_id":"p1",
                      "title":"Misure di temperatura"})"));
}

// Each case fails while its arguments are decoded, and the message names the argument, the command
// and the field at fault. The counts after the loop show that none of the cases wrote anything.
TEST_F(DatasetsTest, BadInputIsRejectedBeforeAnythingIsWritten) {
  struct Case {
    const char* command;
    const char* input;
    const char* error;
  };
  // A column name that is not a string, a row that is not an array, a missing rows key, and
  // add_version given columns as an object.
  const Case cases[] = {
      {"dataset_create",
       R"({"experimentId":"e1","name":"d","fileName":"f","columns":["a",1],"rows":[]})",
       "invalid argument `input` for command `dataset_create`: field `columns`: expected an array "
       "of strings"},
      {"dataset_create",
       R"({"experimentId":"e1","name":"d","fileName":"f","columns":[],"rows":[[1],2]})",
       "invalid argument `input` for command `dataset_create`: field `rows`: expected an array of "
       "arrays"},
      {"dataset_create", R"({"experimentId":"e1","name":"d","fileName":"f","columns":[]})",
       "invalid argument `input` for command `dataset_create`: field `rows`: missing key"},
      {"dataset_add_version", R"({"datasetId":"x","fileName":"f","columns":{},"rows":[]})",
       "invalid argument `input` for command `dataset_add_version`: field `columns`: expected an "
       "array, got an object"},
  };
  for (const auto& c : cases) {
    auto reply = app.call(c.command, json::object{{"input", parse(c.input)}});
    ASSERT_FALSE(reply.ok()) << c.input;
    EXPECT_EQ(reply.message(), c.error);
  }
  // Counting once after the loop is enough, because every case must leave these tables empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM dataset"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dataset_version"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_index WHERE entity_type = 'dataset'"), 0);

  // A missing parent fails through the store's foreign-key check.
  auto orphan =
      app.call("dataset_add_version",
               R"({"input":{"datasetId":"nope","fileName":"f","columns":[],"rows":[]}})"sv);
  // The input here decodes cleanly, so this failure comes from the insert, and the store's own
  // message is passed through.
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.message(), "FOREIGN KEY constraint failed");
}

// The table passes decoding but the store refuses to hold it. The dataset row and search row
// written for it must still not remain.
TEST_F(DatasetsTest, TableTheStoreRefusesLeavesNoDatasetBehind) {
  // The store's length limit, lowered so that a small table is over it.
  sqlite3_limit(app.connection().handle(), SQLITE_LIMIT_LENGTH, 200);
  // Each row serialises to ["cella lunga"], 15 characters, plus a comma. Fifty rows therefore run
  // to about 800 bytes, four times the lowered 200-byte limit.
  auto reply = app.call("dataset_create",
                        json::object{{"input",
                                      {{"experimentId", "e1"},
                                       {"name", "grande"},
                                       {"fileName", "f.csv"},
                                       {"columns", parse(R"(["a"])")},
                                       {"rows", json::array(50, json::array{"cella lunga"})}}}});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.message(), "string or blob too big");
  EXPECT_EQ(count("SELECT COUNT(*) FROM dataset"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_index WHERE entity_type = 'dataset'"), 0);
}

// A caller may choose the id of a dataset or a version and ask for a summary reply. That id then
// lets dataset_upload_cancel withdraw the upload, either after it was written or before it
// arrives.
TEST_F(DatasetsTest, AnUploadNamedByTheCallerRepliesWithoutItsTableAndCanBeWithdrawn) {
  const std::string dataset_id = "0d6f8b52-5c1e-4a57-9a53-3c1f2f3f7b10";
  const std::string version_id = "6e0c2f44-9d7b-4f0e-8a1b-2b6c7d8e9f01";
  // Sends two rows with summary true and the given id. The id is concatenated raw, so the
  // malformed ids below reach the command unchanged.
  auto create_named = [&](const std::string& id) {
    return app.call("dataset_create",
                    parse(R"({"input":{"experimentId":"e1","name":"d","fileName":"f.csv",)"
                          R"("columns":["a"],"rows":[["1"],["2"]],"summary":true,"id":")" +
                          id + R"("}})"));
  };

  // The reply names the chosen id and leaves the table out.
  auto created = create_named(dataset_id);
  ASSERT_TRUE(created.ok()) << created.message();
  auto& dataset = created.value().as_object();
  EXPECT_EQ(str(dataset["id"]), dataset_id);
  auto& latest = dataset["latestVersion"].as_object();
  EXPECT_EQ(latest["row_count"].as_int64(), 2);
  // With summary true both table strings are left out, but row_count stays: 2 for the two rows
  // sent.
  EXPECT_FALSE(latest.contains("rows_json") || latest.contains("columns_json"));
  auto version = add_version(dataset_id, R"(,"summary":true,"id":")" + version_id + R"(")");
  EXPECT_EQ(str(version["id"]), version_id);
  EXPECT_FALSE(version.contains("rows_json"));

  // Withdrawn after it was written: the version, then the whole dataset, go.
  app.ok("dataset_upload_cancel", parse(R"({"id":")" + version_id + R"("})"));
  // Withdrawing the added version removes only that version. The dataset's first version stays, so
  // the count goes from 2 to 1.
  EXPECT_EQ(count("SELECT COUNT(*) FROM dataset_version"), 1);
  app.ok("dataset_upload_cancel", parse(R"({"id":")" + dataset_id + R"("})"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM dataset"), 0);
  // Withdrawing data that was already written leaves no row in upload_withdrawn.
  EXPECT_EQ(count("SELECT COUNT(*) FROM upload_withdrawn"), 0);

  // Withdrawn before it arrived: the late create is refused and leaves nothing.
  const std::string late = "9b1e3d7a-2c4f-4e6a-8b0d-1f2e3a4b5c6d";
  // Cancelling an id that nothing has yet succeeds, and a create that later arrives with that id
  // is refused.
  app.ok("dataset_upload_cancel", parse(R"({"id":")" + late + R"("})"));
  auto refused = create_named(late);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "Caricamento annullato");
  EXPECT_EQ(count("SELECT COUNT(*) FROM dataset"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_index WHERE entity_type = 'dataset'"), 0);

  // A chosen id must look like the store's own ids.
  for (const char* bad : {"x", "0D6F8B52-5C1E-4A57-9A53-3C1F2F3F7B10", "0d6f8b52-5c1e-4a57-9a53"}) {
    auto reply = create_named(bad);
    ASSERT_FALSE(reply.ok()) << bad;
    EXPECT_EQ(reply.message(),
              "invalid argument `id` for command `dataset_create`: the id must be a lower-case "
              "UUID");
    EXPECT_FALSE(
        app.call("dataset_upload_cancel", parse(R"({"id":")" + std::string(bad) + R"("})")).ok());
  }
}

// Withdrawing reaches only what a named upload wrote, while nothing has been built on it; a
// finished dataset or version, however its id was learnt, stays.
TEST_F(DatasetsTest, WithdrawingNeverDeletesFinishedData) {
  // These ids were all generated by the store rather than chosen by a caller, so none of them
  // names an upload.
  auto plain = create("plain", R"(["a"])", "[[1]]");
  const std::string plain_id = str(plain["id"]);
  const std::string first = str(plain["latestVersion"].as_object()["id"]);
  const std::string second = str(add_version(plain_id)["id"]);

  const std::string uploaded = "3c2b1a09-8f7e-4d6c-9b5a-4a3b2c1d0e0f";
  app.ok("dataset_create",
         parse(R"({"input":{"experimentId":"e1","name":"u","fileName":"u.csv","columns":["a"],)"
               R"("rows":[[1]],"id":")" +
               uploaded + R"("}})"));
  add_version(uploaded);  // built on after the upload: no longer the upload's alone

  // Every one of the four ids gets the same refusal, whether it names a dataset or a version.
  for (const std::string& id : {plain_id, first, second, uploaded}) {
    auto reply = app.call("dataset_upload_cancel", json::object{{"id", id}});
    ASSERT_FALSE(reply.ok()) << id;
    EXPECT_EQ(reply.message(),
              "only an upload still in flight can be withdrawn, and this id names finished data");
  }
  // Both datasets and all four versions remain, and no withdrawal was recorded.
  EXPECT_EQ(count("SELECT COUNT(*) FROM dataset"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dataset_version"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM upload_withdrawn"), 0);

  // This id has the lower-case UUID shape, yet it gets its own refusal before any withdrawal is
  // recorded.
  const std::string nil = "00000000-0000-0000-0000-000000000000";
  auto reply = app.call("dataset_upload_cancel", json::object{{"id", nil}});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.message(),
            "invalid argument `id` for command `dataset_upload_cancel`: the id must not be the "
            "nil UUID");
  EXPECT_EQ(count("SELECT COUNT(*) FROM upload_withdrawn"), 0);
}

// Each new version number is one past the highest number that dataset still has. The dataset that
// last got a version lists first, and version lists run newest first without the table strings.
TEST_F(DatasetsTest, VersionsAreNumberedUpwardAndTheNewestDatasetComesFirst) {
  auto first = create("first", R"(["a"])", "[]");
  auto second = create("second", R"(["a"])", "[]");
  const std::string id = str(first["id"]);
  // Create made version 1, so the first added version is 2.
  EXPECT_EQ(add_version(id)["version_number"].as_int64(), 2);
  auto third = add_version(id, R"(,"note":"ripristino della versione 1")");
  EXPECT_EQ(third["version_number"].as_int64(), 3);
  EXPECT_EQ(str(third["note"]), "ripristino della versione 1");
  // add_version always sends [[1]]; adding a note does not change the stored table.
  EXPECT_EQ(str(third["rows_json"]), "[[1]]");
  // An explicit null note comes back as null.
  EXPECT_EQ(add_version(id, R"(,"note":null)")["note"], nullptr);

  // The dataset that just got a version is first, and its latestVersion is that version.
  auto list = app.ok("dataset_list", parse(R"({"experimentId":"e1"})")).as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("id"), first["id"]);
  // Created as 1, then three add_version calls give 4.
  EXPECT_EQ(list[0].at("latestVersion").at("version_number").as_int64(), 4);
  EXPECT_EQ(list[1].at("id"), second["id"]);

  auto versions = app.ok("dataset_list_versions", json::object{{"datasetId", id}}).as_array();
  ASSERT_EQ(versions.size(), 4u);
  std::vector<int64_t> numbers;
  for (auto& v : versions) {
    numbers.push_back(v.at("version_number").as_int64());
    EXPECT_FALSE(v.as_object().contains("rows_json"));
    EXPECT_FALSE(v.as_object().contains("columns_json"));
    // Seven keys: id, dataset_id, version_number, file_name, row_count, note and created_at, the
    // same set the summaries test compares.
    EXPECT_EQ(v.as_object().size(), 7u);
  }
  EXPECT_EQ(numbers, (std::vector<int64_t>{4, 3, 2, 1}));

  // Newest first, so versions[3] is version 1, holding the create's empty table.
  auto full = app.ok("dataset_get_version", json::object{{"versionId", versions[3].at("id")}});
  EXPECT_EQ(str(full.at("rows_json")), "[]");
  EXPECT_EQ(str(full.at("columns_json")), R"(["a"])");

  // A dataset whose versions are gone starts again at 1.
  (void)db::execute(app.connection(), "DELETE FROM dataset_version WHERE dataset_id = ?1",
                    {str(second["id"])});
  // With every version of second deleted directly, numbering restarts at 1 instead of failing on
  // an empty maximum.
  EXPECT_EQ(add_version(str(second["id"]))["version_number"].as_int64(), 1);
  // An unknown experiment lists nothing rather than failing.
  EXPECT_TRUE(app.ok("dataset_list", parse(R"({"experimentId":"other"})")).as_array().empty());
}

// Looking up an unknown id replies null, and deleting an unknown id still replies ok. Deleting a
// real dataset also removes its versions, a visualization built on it and its search row.
TEST_F(DatasetsTest, UnknownIdsGiveNullAndDeleteTakesVersionsVisualizationsAndSearchRow) {
  EXPECT_TRUE(app.ok("dataset_get", parse(R"({"id":"nope"})")).is_null());
  EXPECT_TRUE(app.ok("dataset_get_version", parse(R"({"versionId":"nope"})")).is_null());
  EXPECT_EQ(app.ok("dataset_delete", parse(R"({"id":"nope"})")), parse(R"({"ok":true})"));

  auto dataset = create("d", R"(["x","y"])", "[[1,2]]");
  const std::string id = str(dataset["id"]);
  auto got = app.ok("dataset_get", json::object{{"id", id}});
  // dataset_get returns exactly what create replied, latestVersion included.
  EXPECT_EQ(got, json::value(dataset));
  app.ok("visualization_create",
         json::object{{"input", json::object{{"experimentId", "e1"},
                                             {"datasetId", id},
                                             {"name", "v"},
                                             {"chartType", "scatter"},
                                             {"config", json::object{{"bins", 10}}}}}});
  EXPECT_EQ(app.ok("dataset_delete", json::object{{"id", id}}), parse(R"({"ok":true})"));
  EXPECT_TRUE(app.ok("dataset_get", json::object{{"id", id}}).is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM dataset_version"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM visualization"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_index WHERE entity_type = 'dataset'"), 0);
}

// dataset_list_summaries gives the same datasets in the same order as dataset_list. Each
// latestVersion is cut down to its seven summary keys, and a dataset with no version has null.
TEST_F(DatasetsTest, SummariesCarryTheNewestVersionWithoutItsTable) {
  auto first = create("primo", R"(["a"])", "[[1],[2],[3]]");
  auto second = create("secondo", R"(["a"])", "[]");
  const std::string first_id = str(first["id"]);
  add_version(first_id, R"(,"note":"perché")");
  (void)db::execute(app.connection(),
                    "INSERT INTO dataset (id, experiment_id, name, created_at, updated_at) "
                    "VALUES ('empty', 'e1', 'vuoto', 't', 't')");

  // Three datasets: primo, secondo and the one inserted directly.
  auto list = app.ok("dataset_list_summaries", parse(R"({"experimentId":"e1"})")).as_array();
  ASSERT_EQ(list.size(), 3u);
  // Same order and dataset rows as dataset_list, the newest version as a summary.
  auto full = app.ok("dataset_list", parse(R"({"experimentId":"e1"})")).as_array();
  for (size_t i = 0; i < list.size(); ++i) {
    auto& summary = list[i].as_object();
    auto& dataset = full[i].as_object();
    EXPECT_EQ(summary["id"], dataset["id"]);
    EXPECT_EQ(summary["name"], dataset["name"]);
    if (dataset["latestVersion"].is_null()) {
      EXPECT_TRUE(summary["latestVersion"].is_null());
      continue;
    }
    auto& sv = summary["latestVersion"].as_object();
    auto& fv = dataset["latestVersion"].as_object();
    EXPECT_FALSE(sv.contains("columns_json"));
    EXPECT_FALSE(sv.contains("rows_json"));
    for (const char* key :
         {"id", "dataset_id", "version_number", "file_name", "row_count", "note", "created_at"}) {
      EXPECT_EQ(sv[key], fv[key]) << key;
    }
  }
  // Located by id rather than by position, so the check below does not depend on list order.
  auto found = std::find_if(list.begin(), list.end(),
                            [&](const json::value& d) { return d.at("id") == first["id"]; });
  ASSERT_NE(found, list.end());
  auto& newest = found->as_object()["latestVersion"].as_object();
  // The newest version is 2, from add_version. Its single row gives row_count 1, not the 3 rows of
  // version 1.
  EXPECT_EQ(newest["version_number"].as_int64(), 2);
  EXPECT_EQ(newest["row_count"].as_int64(), 1);
  EXPECT_EQ(str(newest["note"]), "perché");
  (void)second;
}

// export_save_file asks the host for a save path, proposing a default name and an extension filter
// taken from fileName. It then writes the decoded bytes to that path and replies with it.
TEST_F(DatasetsTest, ExportsAreWrittenWhereTheSaveDialogSays) {
  testing::TempDir dir;
  const auto file = dir.path() / "grafico.png";
  // The fake host's dialog will return this answer. The later call has none queued and comes back
  // with ok false.
  app.host().queue_dialog_answer(file.string());
  // "iVBORw0KGgo=" is the PNG signature's first eight bytes.
  auto reply = app.ok("export_save_file",
                      parse(R"({"input":{"fileName":"a/b.png","contentBase64":"iVBORw0KGgo="}})"))
                   .as_object();
  EXPECT_TRUE(reply["ok"].as_bool());
  EXPECT_EQ(str(reply["filePath"]), file.string());
  auto dialogs = app.host().dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, host::DialogKind::SaveFile);
  // The slash in a/b.png becomes a dash in the proposed name.
  EXPECT_EQ(dialogs[0].default_name, "a-b.png");
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  // The filter lists only the extension, without the dot.
  EXPECT_EQ(dialogs[0].filters[0].extensions, std::vector<std::string>{"png"});
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file holds exactly the decoded bytes.
  EXPECT_EQ(bytes, "\x89PNG\r\n\x1a\n"s);

  // Cancelled: nothing written. Not base64: refused before any dialog.
  auto cancelled =
      app.ok("export_save_file", parse(R"({"input":{"fileName":"d.csv","contentBase64":"YQ=="}})"));
  EXPECT_FALSE(cancelled.as_object()["ok"].as_bool());
  auto bad = app.call("export_save_file",
                      parse(R"({"input":{"fileName":"d.csv","contentBase64":"a$b="}})"));
  EXPECT_FALSE(bad.ok());
  // Two dialogs in total: the cancelled call opened one, and the malformed call was refused before
  // opening any.
  EXPECT_EQ(app.host().dialogs().size(), 2u);
}

// Only the standard alphabet is accepted, with or without padding, and empty input decodes to
// empty. Six characters give four bytes, but five are refused because a lone last character cannot
// finish a byte. Spaces and the dash are refused, while + and / decode.
TEST(Base64, DecodesStandardTextAndRefusesTheRest) {
  using datasets::decode_base64;
  EXPECT_EQ(decode_base64(""), "");
  EXPECT_EQ(decode_base64("YQ=="), "a");
  EXPECT_EQ(decode_base64("YWI="), "ab");
  EXPECT_EQ(decode_base64("YWJj"), "abc");
  EXPECT_EQ(decode_base64("YWJjZA"), "abcd");
  EXPECT_EQ(decode_base64("/+8="), "\xff\xef"s);
  EXPECT_FALSE(decode_base64("YWJjZ"));
  EXPECT_FALSE(decode_base64("YW Jj"));
  EXPECT_FALSE(decode_base64("YW-j"));
}

}  // namespace
}  // namespace nembrel::commands
