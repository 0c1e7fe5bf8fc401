// The record commands through the real binary, as scripts and the interface's hosts reach
// them: one `nembrel stdio` session, then a `nembrel call` on the same store.
#include <sstream>

#include "records/records_fixture.h"

namespace nembrel::testing {
namespace {

// Every run shares one environment whose data and config homes sit in a temporary folder, so the
// calls and the session work on the same new store.
TEST(RecordsThroughTheBinary, StdioSessionAndCall) {
  TempDir dir;
  const std::map<std::string, std::string> env = {
      {"XDG_DATA_HOME", (dir.path() / "data").string()},
      {"XDG_CONFIG_HOME", (dir.path() / "cfg").string()},
      {"NEMBREL_KEYRING", "file"}};
  // Prepends the binary to the arguments and feeds input on stdin.
  auto run = [&](std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), nembrel_binary());
    return run_process(args, env, input);
  };
  // A new store lists its seeded line first, and its id anchors the project.
  auto line = run({"call", "research_line_list"});
  ASSERT_EQ(line.status, 0) << line.err;
  const std::string line_id(
      parse_json(line.out).value().as_array()[0].as_object().at("id").as_string());
  auto project = run({"call", "project_create",
                      R"({"input":{"name":"Chimica","researchLineId":")" + line_id + R"("}})"});
  ASSERT_EQ(project.status, 0) << project.err;
  const std::string project_id(parse_json(project.out).value().as_object().at("id").as_string());
  auto exp = run({"call", "experiment_create",
                  R"({"input":{"projectId":")" + project_id + R"(","title":"Titolazione"}})"});
  ASSERT_EQ(exp.status, 0) << exp.err;
  const std::string exp_id(parse_json(exp.out).value().as_object().at("id").as_string());

  // Four requests, one JSON object per line, each with its own id: create a note, search it,
  // summarise the project, and update an unknown note.
  const std::string input =
      R"({"id":1,"cmd":"note_create","args":{"input":{"experimentId":")" + exp_id +
      R"(","body":"viraggio del fenolftaleina"}}})"
      "\n"
      R"({"id":2,"cmd":"search_query","args":{"rawQuery":"viragg"}})"
      "\n"
      R"({"id":3,"cmd":"dashboard_summary","args":{"projectId":")" +
      project_id +
      R"("}})"
      "\n"
      R"({"id":4,"cmd":"note_update","args":{"input":{"id":"nope","body":"x"}}})"
      "\n";
  auto session = run({"stdio"}, input);
  ASSERT_EQ(session.status, 0) << session.err;
  std::map<int64_t, json::object> replies;
  std::istringstream lines(session.out);
  // Replies are keyed by id, so the check does not depend on the order in which they are written.
  for (std::string l; std::getline(lines, l);) {
    auto reply = parse_json(l).value().as_object();
    replies[reply.at("id").as_int64()] = reply;
  }
  ASSERT_EQ(replies.size(), 4u) << session.out;
  EXPECT_EQ(replies[1].at("ok"), true);
  // A six character prefix gets ranked order.
  EXPECT_EQ(replies[2].at("result").at("order"), "rank");
  auto hits = replies[2].at("result").at("hits").as_array();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].as_object().at("snippet"), "⟦viraggio⟧ del fenolftaleina");
  EXPECT_EQ(replies[3].at("result").as_object().at("activity").as_array().size(), 2u);
  // A failed request keeps its id and reports ok false, a message and a kind.
  EXPECT_EQ(write_json(replies[4]),
            R"({"error":"Nota non trovata","id":4,"kind":"not-found","ok":false})");

  auto deleted = run({"call", "project_delete", R"({"id":")" + project_id + R"("})"});
  // A call prints its result as one line ending in a newline.
  EXPECT_EQ(deleted.out, "{\"ok\":true}\n");
  // After the project is deleted, a later process finds no hit for the note.
  EXPECT_EQ(run({"call", "search_query", R"({"rawQuery":"viraggio"})"}).out,
            "{\"hits\":[],\"order\":\"rank\"}\n");
}

}  // namespace
}  // namespace nembrel::testing
