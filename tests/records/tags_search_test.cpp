// Tags on experiments, and search over what attachments and tags add: file names, the text of
// text files and PDFs, tag names; each kept in step by the commands and purged with its record.
#include <fstream>

#include "records/records_fixture.h"

namespace nembrel::testing {
namespace {

namespace fs = std::filesystem;

// Each test starts with one project, one experiment and a temporary folder for the files it
// attaches.
class TagsSearchTest : public RecordsTest {
 protected:
  void SetUp() override {
    proj = project("Microbiologia");
    exp = experiment(proj, "Coltura batterica");
  }
  // Replaces the experiment's whole tag set with names and returns the tags it now has.
  json::array set_tags(const std::string& experiment_id, json::array names) {
    return app
        .ok("experiment_tags_set",
            json::object{{"experimentId", experiment_id}, {"names", std::move(names)}})
        .as_array();
  }
  std::vector<std::string> names(const json::array& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags) out.push_back(text(t, "name"));
    return out;
  }
  // Hits as type and id pairs in a set, so order and repeats do not matter.
  std::set<std::pair<std::string, std::string>> hits(const std::string& query) {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& h : search(query)) out.emplace(text(h, "entityType"), text(h, "entityId"));
    return out;
  }
  std::string attach(const std::string& name, std::string_view bytes) {
    auto path = dir.path() / name;
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is attached.
    std::ofstream(path, std::ios::binary) << bytes;
    return attach_path(path);
  }
  std::string attach_path(const fs::path& path) {
    return text(
        app.ok("attachment_add", json::object{{"experimentId", exp}, {"path", path.string()}}),
        "id");
  }
  TempDir dir;
  std::string proj, exp;
};

TEST_F(TagsSearchTest, NamesAreTrimmedFoldedAndShared) {
  struct Case {
    json::array given;
    std::vector<std::string> kept;
  };
  // Names are trimmed, blanks dropped and case-insensitive repeats merged; the second case yields
  // Buffer because that spelling was already stored, and Ölsäure shows folding beyond ASCII. An
  // empty list clears the set.
  const Case cases[] = {
      {{" pH ", "ph", "", "  ", "Buffer", "PH"}, {"Buffer", "pH"}},
      {{"Ölsäure", "ÖLSÄURE", "buffer"}, {"Buffer", "Ölsäure"}},  // the first spelling stays
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(set_tags(exp, c.given)), c.kept);

  set_tags(exp, {"pH", "buffer"});
  const auto other = experiment(proj, "Seconda coltura");
  set_tags(other, {"PH", "nuovo"});
  std::map<std::string, int64_t> uses;
  const auto tags = app.ok("tag_list");
  for (const auto& t : tags.as_array()) {
    uses[text(t, "name")] = t.at("use_count").as_int64();
  }
  // Counts cover both experiments: pH is used twice under either spelling, and Ölsäure stays
  // listed with no use.
  EXPECT_EQ(uses, (std::map<std::string, int64_t>{
                      {"Buffer", 1}, {"nuovo", 1}, {"pH", 2}, {"Ölsäure", 0}}));
  auto board = app.ok("tag_list_for_project", json::object{{"projectId", proj}}).as_array();
  // The project's list holds all four names, the unused one included.
  EXPECT_EQ(board.size(), 4u);

  auto refused =
      app.call("experiment_tags_set", json::object{{"experimentId", "nessuno"}, {"names", {"a"}}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "Esperimento non trovato");
}

TEST_F(TagsSearchTest, TagsAreFoundAndFollowTheExperiment) {
  set_tags(exp, {"anaerobico", "ceppo-K12"});
  // A tag hit has type tag and the experiment's id as its entity.
  EXPECT_EQ(hits("anaerob"), (std::set<std::pair<std::string, std::string>>{{"tag", exp}}));
  // The hit carries the experiment's current title.
  app.ok("experiment_update",
         json::object{
             {"input", {{"id", exp}, {"title", "Coltura rinominata"}, {"status", "in_corso"}}}});
  EXPECT_EQ(text(search("anaerobico").at(0), "title"), "Coltura rinominata");
  // Replacing the set drops the old name from the index.
  set_tags(exp, {"aerobico"});
  EXPECT_TRUE(hits("anaerobico").empty());
  EXPECT_EQ(hits("aerobico").size(), 1u);
  app.ok("experiment_delete", json::object{{"id", exp}});
  EXPECT_TRUE(hits("aerobico").empty());
  // Deleting the experiment leaves no index row with its id.
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_index WHERE entity_id = ?1", {exp}), 0);
}

TEST_F(TagsSearchTest, AttachmentNamesAndTextAreFound) {
  const auto txt = attach("protocollo_zafferano.txt", "diluire con acqua distillata\n");
  // Bytes with NUL and control characters around a word that the search below must not find in
  // this file.
  const auto bin = attach("spettro.bin", std::string("\x00\x01 distillata", 13));
  const auto pdf_path = dir.path() / "relazione.pdf";
  // The PDF is written by a Python helper in the fixtures folder, so the test needs
  // /usr/bin/python3.
  auto made = run_process({"/usr/bin/python3", NEMBREL_SOURCE_DIR "/tests/fixtures/make_pdf.py",
                           pdf_path.string(), "Relazione", "spettrofotometro", "calibrato"});
  ASSERT_EQ(made.status, 0) << made.err;
  const auto pdf = attach_path(pdf_path);

  using Hits = std::set<std::pair<std::string, std::string>>;
  EXPECT_EQ(hits("zafferano"), (Hits{{"attachment", txt}}));         // file name
  EXPECT_EQ(hits("distillata"), (Hits{{"attachment", txt}}));        // text, not binary
  EXPECT_EQ(hits("spettrofotometro"), (Hits{{"attachment", pdf}}));  // inside the PDF
  // The attachment hit carries the project of its experiment.
  EXPECT_EQ(text(search("spettrofotometro").at(0), "projectId"), proj);

  // A new version replaces the searchable text.
  auto next = dir.path() / "nuovo.txt";
  std::ofstream(next) << "centrifugare a freddo\n";
  // Adding a version swaps the indexed text of the same attachment id.
  app.ok("attachment_add_version", json::object{{"attachmentId", txt}, {"path", next.string()}});
  EXPECT_TRUE(hits("distillata").empty());
  EXPECT_EQ(hits("centrifugare"), (Hits{{"attachment", txt}}));

  app.ok("attachment_delete", json::object{{"id", pdf}});
  EXPECT_TRUE(hits("spettrofotometro").empty());
  // Deleting the experiment also purges the index rows of its remaining attachment.
  app.ok("experiment_delete", json::object{{"id", exp}});
  EXPECT_TRUE(hits("centrifugare").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_index WHERE entity_type = 'attachment'"), 0);
  (void)bin;
}

}  // namespace
}  // namespace nembrel::testing
