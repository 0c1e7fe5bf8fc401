// Full-text search: how typed words become a match expression, what a query finds, the hit's
// shape, the cap of 25, and hostile input that must stay literal text.
#include <future>

#include "nembrel_lib/commands/search/match_expression.h"
#include "records/records_fixture.h"

namespace nembrel::testing {
namespace {

TEST(MatchExpression, QuotesEachWordAsAPrefixPhrase) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n\u00a0\u3000", ""},
      {"alfa", R"("alfa"*)"},
      {"  alfa \t beta  ", R"("alfa"* "beta"*)"},
      {"alfa\u2003beta\u00a0gamma", R"("alfa"* "beta"* "gamma"*)"},
      {R"(say "hi")", R"("say"* """hi"""*)"},
      {R"(a"b)", R"("a""b"*)"},
      {"NEAR(a b) AND c:d ^e *", R"x("NEAR(a"* "b)"* "AND"* "c:d"* "^e"* "*"*)x"},
      {"caffè", "\"caffè\"*"},
      {"\xff\xfe", "\"\xff\xfe\"*"},  // stray bytes are kept, never treated as space
      {std::string("a\0b c", 5), std::string("\"a b\"* \"c\"*")},  // NUL would end the text
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(search::build_match_expression(raw), expected) << raw;
  }
}

class SearchTest : public RecordsTest {
 protected:
  void SetUp() override {
    proj = project("Biologia");
    exp = experiment(proj, "Fermentazione lieviti", "il lievito produce etanolo");
  }
  std::set<std::string> found(const std::string& query) {
    std::set<std::string> ids;
    for (const auto& hit : search(query)) ids.insert(text(hit, "entityId"));
    return ids;
  }
  std::string proj, exp;
};

TEST_F(SearchTest, WhatAQueryFinds) {
  const auto both = note(exp, "Misura della temperatura nel caffè a Zürich");
  const auto one = note(exp, "Misura ripetuta");
  const auto quoted = note(exp, R"(il campione "Alpha" è pronto)");
  const auto stemmed = note(exp, "running samples overnight");
  struct Case {
    const char* query;
    std::set<std::string> hits;
  };
  const Case cases[] = {
      {"misura temperatura", {both}},  // two words: both must match
      {"misu temp", {both}},           // each as a token prefix
      {"misura", {both, one}},
      {"isura", {}},             // a prefix, never a substring
      {"CAFFE zurich", {both}},  // case and diacritics folded
      {"caffè ZÜRICH", {both}},
      {R"("alpha")", {quoted}},  // quotes in a word stay literal
      {R"(alpha")", {quoted}},
      {"runs", {stemmed}},           // Porter stemming on both sides
      {"fermentazione", {exp}},      // experiment title
      {"etanolo", {exp}},            // experiment hypothesis
      {"experiment lievit", {exp}},  // the kind of record is searchable too
      {"misura ripetuta temperatura", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.query), c.hits) << c.query;
}

TEST_F(SearchTest, HitShapeAndSnippet) {
  const auto id = note(exp, "Oggi la coltura di lieviti ha prodotto molta schiuma");
  auto hits = search("schiuma");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(
      write_json(hits[0]),
      write_json(json::object{{"entityId", id},
                              {"entityType", "note"},
                              {"projectId", proj},
                              {"projectName", "Biologia"},
                              {"snippet", "Oggi la coltura di lieviti ha prodotto molta ⟦schiuma⟧"},
                              {"title", ""}}));
  auto experiment_hit = search("fermentazione");
  ASSERT_EQ(experiment_hit.size(), 1u);
  EXPECT_EQ(text(experiment_hit[0], "title"), "Fermentazione lieviti");
  EXPECT_EQ(text(experiment_hit[0], "snippet"), "il lievito produce etanolo");
}

TEST_F(SearchTest, AnEditedNoteIsFoundOnlyByItsCurrentText) {
  const auto id = note(exp, "vecchia parola girasole");
  update_note(id, "nuova parola tulipano");
  EXPECT_TRUE(found("girasole").empty());
  EXPECT_EQ(found("tulipano"), std::set<std::string>{id});
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_index WHERE entity_id = ?1", {id}), 1);
}

TEST_F(SearchTest, BestTwentyFiveOnly) {
  for (int i = 0; i < 30; ++i) note(exp, "ortica " + std::string(static_cast<size_t>(i), 'x'));
  const auto best = note(exp, "ortica ortica ortica");
  auto hits = search("ortica");
  ASSERT_EQ(hits.size(), 25u);
  EXPECT_EQ(text(hits[0], "entityId"), best);
}

// While the user types, short prefixes match most of a notebook: one or two characters list the
// newest matches, three rank the newest ones, longer words rank every match.
TEST_F(SearchTest, ShortPrefixesListTheNewestAndLongerOnesRank) {
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(note(exp, "orzo " + std::string(i % 4 + 1, 'x')));
  const auto best = note(exp, "orzo orzo orzo");
  std::string long_text = "orzo";
  for (int i = 0; i < 40; ++i) long_text += " parola";
  for (int i = 0; i < 3; ++i) ids.push_back(note(exp, long_text));
  struct Case {
    const char* query;
    const char* order;
  };
  const Case cases[] = {{"o", "recent"},    {"or", "recent"}, {"or o", "recent"}, {"orz", "rank"},
                        {"or orz", "rank"}, {"orzo", "rank"}, {"ORZ", "rank"},    {"ò", "recent"}};
  for (const auto& c : cases) {
    auto reply = app.ok("search_query", json::object{{"rawQuery", c.query}});
    EXPECT_EQ(reply.at("order"), c.order) << c.query;
  }
  auto recent = search("or");
  ASSERT_EQ(recent.size(), 25u);
  EXPECT_EQ(text(recent[0], "entityId"), ids.back());  // newest first
  EXPECT_EQ(text(recent[1], "entityId"), ids[ids.size() - 2]);
  EXPECT_EQ(text(recent[3], "entityId"), best);
  for (const char* ranked : {"orz", "orzo"}) {
    auto hits = search(ranked);
    ASSERT_EQ(hits.size(), 25u) << ranked;
    EXPECT_EQ(text(hits[0], "entityId"), best) << ranked;
    // The long notes match once in many words: ranked last, so not among the best 25.
    for (const auto& hit : hits) EXPECT_NE(text(hit, "entityId"), ids.back()) << ranked;
  }
}

TEST_F(SearchTest, RowsOfAMissingProjectAreNeverShown) {
  note(exp, "mirtillo");
  exec("INSERT INTO search_index VALUES ('note', 'x', '', '', 'mirtillo senza progetto')");
  exec("INSERT INTO search_index VALUES ('note', 'y', 'gone', '', 'mirtillo perso')");
  EXPECT_EQ(search("mirtillo").size(), 1u);
  app.ok("project_delete", json::object{{"id", proj}});
  EXPECT_TRUE(search("mirtillo").empty());
}

TEST_F(SearchTest, HostileQueriesStayLiteralAndNeverFail) {
  note(exp, "alfa");
  note(exp, "beta");
  const std::string huge(1 << 20, 'q');
  const std::string queries[] = {
      "alfa OR beta",
      "alfa NOT beta",
      "NEAR(alfa beta)",
      "alfa AND beta",
      "body:alfa",
      "title : alfa",
      "^alfa",
      "alfa*beta",
      "\"",
      "\"\"\"",
      "\"alfa\" OR \"beta\"",
      "*",
      ":",
      "(",
      ")",
      "-",
      "+",
      "{entity_type}: alfa",
      std::string("alfa\x01"),
      std::string("\x01\x02"),
      std::string("nul\0byte", 8),
      std::string("\x1b[2J\x7f"),
      std::string(1000, 'a'),
      std::string(1000, '"'),
      "\"alf",
      "al\"",
      huge,
      huge + " alfa",
  };
  for (const auto& q : queries) {
    auto reply = app.call("search_query", json::object{{"rawQuery", q}});
    ASSERT_TRUE(reply.ok()) << q.substr(0, 40) << ": " << reply.message();
    // Both notes can only come back together if an operator escaped its phrase.
    EXPECT_LE(reply->at("hits").as_array().size(), 1u) << q.substr(0, 40);
  }
  EXPECT_EQ(found("alfa\x01").size(), 1u);  // control characters separate tokens
}

TEST_F(SearchTest, BlankQueryRepliesWithoutTakingTheLock) {
  auto guard = app.context().db.lock();
  ASSERT_TRUE(guard.ok());
  for (const char* blank : {"", " \t ", "\u00a0\n"}) {
    auto reply = std::async(std::launch::async, [&] {
      return app.call("search_query", json::object{{"rawQuery", blank}});
    });
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(5)), std::future_status::ready) << blank;
    EXPECT_EQ(write_json(reply.get().value()), R"({"hits":[],"order":"recent"})");
  }
}

}  // namespace
}  // namespace nembrel::testing
