// Notes and revisions: the history of texts and their times, unknown ids, the store's refusal
// of an unknown experiment, bodies stored byte for byte, and the full-text row of the note.
#include <thread>

#include "records/records_fixture.h"

namespace nembrel::testing {
namespace {

class NotesTest : public RecordsTest {
 protected:
  // Each test gets a new project with one experiment to hold its notes.
  void SetUp() override { exp = experiment(project()); }
  json::array revisions(const std::string& id) {
    return app.ok("note_revisions", json::object{{"noteId", id}}).as_array();
  }
  json::array notes() {
    return app.ok("note_list", json::object{{"experimentId", exp}}).as_array();
  }
  std::string exp;
};

TEST_F(NotesTest, EachEditStoresTheReplacedTextWithTheTimeItHadBeenWritten) {
  auto created = note_row(exp, "testo A");
  const std::string id = text(created, "id");
  const std::string t1 = text(created, "created_at");
  EXPECT_EQ(text(created, "updated_at"), t1);
  EXPECT_TRUE(revisions(id).empty());

  const std::string t2 = text(update_note(id, "testo B"), "updated_at");
  auto last = update_note(id, "testo C");
  const std::string t3 = text(last, "updated_at");
  // Times must strictly increase, or the revision order checked below would be ambiguous.
  ASSERT_LT(t1, t2);
  ASSERT_LT(t2, t3);
  EXPECT_EQ(text(last, "body"), "testo C");
  EXPECT_EQ(text(last, "created_at"), t1);

  auto revs = revisions(id);
  ASSERT_EQ(revs.size(), 2u);
  // Revisions come newest first, each holding a replaced body with the time that body was written:
  // "testo B" at t2, then "testo A" at t1.
  const std::pair<std::string, std::string> expected[] = {{t2, "testo B"}, {t1, "testo A"}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(text(revs[i], "created_at"), expected[i].first) << i;
    EXPECT_EQ(text(revs[i], "body"), expected[i].second) << i;
    EXPECT_EQ(text(revs[i], "note_id"), id);
    EXPECT_EQ(revs[i].as_object().size(), 4u);
  }

  // Edits are not deduplicated, so saving the same text still records a revision.
  update_note(id, "testo C");  // the same text still makes a revision
  revs = revisions(id);
  ASSERT_EQ(revs.size(), 3u);
  // The newest revision is now "testo C", stamped t3 when it was first written.
  EXPECT_EQ(text(revs[0], "created_at"), t3);
  EXPECT_EQ(text(revs[0], "body"), "testo C");
}

// The list is ordered by creation, newest first, and editing the first note does not move it to
// the top.
TEST_F(NotesTest, ListKeepsCreationOrderAfterEdits) {
  const auto first = note(exp, "prima"), second = note(exp, "seconda");
  update_note(first, "prima, modificata");
  auto listed = notes();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(text(listed[0], "id"), second);
  EXPECT_EQ(text(listed[1], "id"), first);
  EXPECT_EQ(text(listed[1], "body"), "prima, modificata");
}

TEST_F(NotesTest, UnknownIdentifiersAndExperiments) {
  const auto id = note(exp, "resta");
  auto update =
      app.call("note_update", json::object{{"input", {{"id", "nope"}, {"body", "nuovo"}}}});
  ASSERT_FALSE(update.ok());
  EXPECT_EQ(update.message(), "Nota non trovata");
  // A refused update writes no revision.
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_revision"), 0);
  // Deleting an unknown note still replies ok.
  EXPECT_EQ(write_json(app.ok("note_delete", json::object{{"id", "nope"}})), R"({"ok":true})");
  EXPECT_EQ(notes().size(), 1u);

  auto created = app.call("note_create",
                          json::object{{"input", {{"experimentId", "nope"}, {"body", "orfana"}}}});
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.message(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM note"), 1);
  // Only the surviving note's full-text row remains.
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_index WHERE entity_type = 'note'"), 1);
  EXPECT_TRUE(revisions(id).empty());
}

TEST_F(NotesTest, DeleteTakesRevisionsAndTheFullTextRow) {
  const auto id = note(exp, "lavanda");
  update_note(id, "lavanda due");
  const auto other = note(exp, "lavanda altra");
  EXPECT_EQ(write_json(app.ok("note_delete", json::object{{"id", id}})), R"({"ok":true})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_revision"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_index WHERE entity_id = ?1", {id}), 0);
  auto hits = search("lavanda");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(text(hits[0], "entityId"), other);
}

TEST_F(NotesTest, BodiesAreStoredExactlyAsGiven) {
  const std::string huge(1 << 20, 'x');
  // The cases are empty, padded, control bytes, an embedded NUL kept by its explicit length,
  // multibyte UTF-8, and a 1 MiB body.
  const std::string cases[] = {
      "",       "  spazi  ", std::string("ctl\x01\x02\t\n\x7f", 8), std::string("nul\0dentro", 10),
      "è 😀 ⟦⟧", huge};
  for (const auto& body : cases) {
    auto row = note_row(exp, body);
    const std::string id = text(row, "id");
    EXPECT_EQ(text(row, "body"), body);
    // The "!" makes the revision hold the original body and the full-text row hold the edited one.
    EXPECT_EQ(text(update_note(id, body + "!"), "body"), body + "!");
    EXPECT_EQ(text(revisions(id)[0], "body"), body);
    // The full-text body is the raw text, with no trimming or cutting.
    EXPECT_EQ(scalar("SELECT body FROM search_index WHERE entity_id = ?1", {id}).as_string(),
              body + "!");
  }
}

}  // namespace
}  // namespace nembrel::testing
