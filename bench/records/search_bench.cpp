// Search: `search_query` through the dispatcher on a store of 100,000 notes against the bare
// FTS5 query with the same match expression on the same connection: the command's own SQL
// (join, snippet, rank, limit) and, for scale, the minimal "MATCH ... ORDER BY rank LIMIT 25"
// that returns only rowids. Note texts are drawn from an Italian and English lab vocabulary
// with a Zipf-like word frequency, so common words match tens of thousands of rows and rare
// ones a handful, as in a real notebook.
#include <cmath>
#include <cstdio>
#include <random>

#include "bench_app.h"
#include "nembrel_lib/commands/search/match_expression.h"
#include "nembrel_lib/commands/search/search_index.h"
#include "nembrel_lib/db/connection.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

using namespace nembrel;
using namespace nembrel::bench;

namespace {

constexpr int kNotes = 100000;
constexpr int kProjects = 10;
constexpr int kExperimentsPerProject = 40;
constexpr int kRounds = 15;

const char* const kStems[] = {
    "campion",     "misur",     "temperatur", "soluzion",      "concentrazion", "cellul",
    "coltur",      "reagent",   "analis",     "risultat",      "spettr",        "assorbanz",
    "calibrazion", "pipett",    "centrifug",  "incubazion",    "diluizion",     "tampon",
    "enzim",       "protein",   "sequenz",    "amplificazion", "elettroforesi", "gel",
    "bande",       "marcator",  "anticorp",   "fluorescenz",   "microscop",     "vetrin",
    "colorazion",  "fissazion", "tessut",     "sezion",        "campagn",       "strument",
    "sensor",      "segnal",    "rumor",      "filtr",         "media",         "variabil",
    "deviazion",   "error",     "replic",     "controll",      "trattament",    "dose",
    "rispost",     "curv",      "pendenz",    "intercett",     "regression",    "modell",
    "parametr",    "stim",      "ipotes",     "verific",       "protocoll",     "procedur",
    "fase",        "ciclo",     "reazion",    "catalizzator",  "solvent",       "precipitat",
    "cristall",    "polver",    "massa",      "volum",         "pression",      "flusso",
    "velocit",     "ossigen",   "azot",       "carboni",       "idrogen",       "sodi",
    "potassi",     "calci",     "magnesi",    "ferr",          "rame",          "zinc",
    "glucos",      "lattat",    "etanol",     "metanol",       "aceton",        "cloroform",
    "esan",        "batteri",   "lievit",     "fung",          "virus",         "plasmid",
    "vettor",      "promotor",  "gen",        "espression",    "trascrizion",   "traduzion",
    "mutazion",    "variant",   "allel",      "popolazion",    "specie",        "habitat",
    "sito",        "stagion",   "pioggi",     "suol",          "acqu",          "aria",
    "luce",        "buio",      "notte",      "giorn",         "settiman",      "mese",
    "anno",        "lotto",     "scaffal",    "frigorifer",    "congelator",    "cappa",
    "bilanc",      "termometr", "cronometr",  "siringh",       "provett",       "becher",
    "matracc",     "bure",      "sample",     "buffer",        "baseline",      "outlier",
    "threshold",   "peak",      "signal",     "noise",         "drift",         "batch",
    "run",         "assay",     "yield",      "purity",        "ratio",         "slope",
    "fit",         "model",     "bias",
};
const char* const kEndings[] = {"o", "i", "a", "e", "are", "ato", "ando", "ione", "mente", ""};
const char* const kFiller[] = {"il", "la",  "di",  "del",  "della", "con",   "per",  "nel",
                               "e",  "non", "più", "dopo", "prima", "circa", "tra",  "su",
                               "un", "una", "che", "the",  "of",    "and",   "after"};

// A vocabulary of stem+ending forms ranked in a fixed shuffled order; word i of the ranking is
// drawn with a weight of 1/(i+1)^1.05.
class TextSource {
 public:
  explicit TextSource(unsigned seed) : rng_(seed) {
    for (const char* s : kStems)
      for (const char* e : kEndings) words_.push_back(std::string(s) + e);
    std::shuffle(words_.begin(), words_.end(), rng_);
    std::vector<double> weights;
    for (size_t i = 0; i < words_.size(); ++i) weights.push_back(1.0 / std::pow(i + 1.0, 1.05));
    zipf_ = std::discrete_distribution<size_t>(weights.begin(), weights.end());
  }
  const std::string& word(size_t rank) const { return words_[rank]; }
  std::string note() {
    std::uniform_int_distribution<int> length(12, 90), coin(0, 9), number(1, 999);
    std::string text;
    const int n = length(rng_);
    for (int i = 0; i < n; ++i) {
      if (i) text += coin(rng_) == 0 ? ", " : " ";
      const int c = coin(rng_);
      if (c < 3) {
        text += kFiller[static_cast<size_t>(number(rng_)) % std::size(kFiller)];
      } else if (c == 3) {
        text += std::to_string(number(rng_));
      } else {
        text += words_[zipf_(rng_)];
      }
    }
    return text + ".";
  }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
  std::discrete_distribution<size_t> zipf_;
};

constexpr std::string_view kCommandSql =
    "SELECT search_index.entity_type AS entityType, search_index.entity_id AS entityId, "
    "search_index.project_id AS projectId, project.name AS projectName, "
    "search_index.title AS title, "
    "snippet(search_index, 4, '\u27E6', '\u27E7', '\u2026', 12) AS snippet "
    "FROM search_index JOIN project ON project.id = search_index.project_id "
    "WHERE search_index MATCH ?1 ORDER BY rank LIMIT 25";
constexpr std::string_view kMinimalSql =
    "SELECT rowid FROM search_index WHERE search_index MATCH ?1 ORDER BY rank LIMIT 25";

void fill(BenchApp& app, TextSource& text) {
  const auto lines = app.call("research_line_list", json::object()).as_array();
  const std::string line(lines[0].as_object().at("id").as_string());
  std::vector<std::pair<std::string, std::string>> experiments;  // (id, project)
  for (int p = 0; p < kProjects; ++p) {
    auto project = app.call(
        "project_create",
        json::object{
            {"input", {{"name", "Progetto " + std::to_string(p)}, {"researchLineId", line}}}});
    const std::string pid(project.as_object().at("id").as_string());
    for (int e = 0; e < kExperimentsPerProject; ++e) {
      auto exp = app.call("experiment_create", json::object{{"input",
                                                             {{"projectId", pid},
                                                              {"title", text.note().substr(0, 40)},
                                                              {"hypothesis", text.note()}}}});
      experiments.emplace_back(std::string(exp.as_object().at("id").as_string()), pid);
    }
  }
  // The rows note_create would write, in one transaction so that the set-up takes seconds.
  auto& conn = app.connection();
  auto tx = db::Transaction::begin(conn);
  for (int i = 0; i < kNotes; ++i) {
    const auto& [exp, pid] = experiments[static_cast<size_t>(i) % experiments.size()];
    const std::string id = new_uuid(), at = now(), body = text.note();
    if (!db::execute(conn, "INSERT INTO note VALUES (?1, ?2, ?3, ?4, ?4)", {id, exp, body, at}) ||
        !search_index::add(conn, search_index::EntityType::Note, id, pid, "", body)) {
      std::fprintf(stderr, "fill failed: %s\n", conn.error_message().c_str());
      std::exit(1);
    }
  }
  if (!tx || !tx->commit()) std::exit(1);
}

struct Timings {
  std::vector<double> command, bare, minimal;
  size_t hits = 0;
};

Timings measure(BenchApp& app, const std::string& query) {
  Timings t;
  const json::value args = json::object{{"rawQuery", query}};
  const std::string expression = search::build_match_expression(query);
  sqlite3* db = app.raw();
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    t.hits = app.call("search_query", args).as_array().size();
    t.command.push_back(micros_since(start));
    start = Clock::now();
    run_bare(db, kCommandSql, {expression});
    t.bare.push_back(micros_since(start));
    start = Clock::now();
    run_bare(db, kMinimalSql, {expression});
    t.minimal.push_back(micros_since(start));
  }
  return t;
}

}  // namespace

int main() {
  BenchApp app;
  TextSource text(20250314);
  const auto fill_start = Clock::now();
  fill(app, text);
  std::printf("search: filled %d notes in %.1f s\n", kNotes, micros_since(fill_start) / 1e6);

  // Two-word queries over common, middling and rare words, one with a prefix, then a one-word
  // and a three-word query for scale.
  const std::pair<size_t, size_t> pairs[] = {{2, 7},    {5, 30},   {12, 60},   {25, 140},
                                             {40, 300}, {90, 600}, {200, 900}, {8, 1200}};
  std::vector<std::pair<std::string, std::string>> queries;  // (kind, query)
  for (auto [a, b] : pairs) queries.emplace_back("two words", text.word(a) + " " + text.word(b));
  queries.emplace_back("two words", text.word(3).substr(0, 4) + " " + text.word(15).substr(0, 5));
  queries.emplace_back("one word", text.word(1));
  queries.emplace_back("three words", text.word(4) + " " + text.word(9) + " " + text.word(20));

  std::vector<double> two_command, two_bare, two_minimal, ratios;
  for (const auto& [kind, query] : queries) {
    auto t = measure(app, query);
    const double c = median(t.command), b = median(t.bare), m = median(t.minimal);
    std::printf(
        "search: %-11s %-32s hits %2zu  command %8.0f us  bare %8.0f us  minimal %8.0f us"
        "  ratio %.3f\n",
        kind.c_str(), ("\"" + query + "\"").c_str(), t.hits, c, b, m, c / b);
    if (kind == "two words") {
      two_command.push_back(c);
      two_bare.push_back(b);
      two_minimal.push_back(m);
      ratios.push_back(c / b);
    }
  }
  std::printf(
      "search: two-word queries: command median %.2f ms, bare FTS5 (same SQL) median %.2f "
      "ms, minimal FTS5 median %.2f ms\n",
      median(two_command) / 1000, median(two_bare) / 1000, median(two_minimal) / 1000);
  std::printf("search: ratio command / bare FTS5 %.3f (median of per-query ratios; goal <= 1.1)\n",
              median(ratios));
  return 0;
}
