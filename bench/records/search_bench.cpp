// Search as you type: `search_query` through `nembrel stdio` (the child process, its pipe and
// its JSON, as a script or the window sees it) on a store of 100,000 notes, against bare FTS5
// on the same file:
//   - one-, two- and three-letter prefixes, the first keystrokes of a search: p95 against the
//     goal of one frame (16 ms); the bare ranked query over every match is printed beside it,
//     as the cost the search would have without its newest-first and windowed orders;
//   - longer queries (words, pairs of words, a prefix): the median ratio stdio / bare FTS5
//     running the command's own SQL (join, snippet, rank, limit), goal <= 1.1.
// Note texts are drawn from an Italian and English lab vocabulary with a Zipf-like word
// frequency, so common words match tens of thousands of rows and rare ones a handful, as in a
// real notebook.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <set>

#include "bench_app.h"
#include "nembrel_lib/commands/search/match_expression.h"
#include "nembrel_lib/db/connection.h"
#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

using namespace nembrel;
using namespace nembrel::bench;

extern char** environ;

namespace {

constexpr int kNotes = 100000;
constexpr int kProjects = 10;
constexpr int kExperimentsPerProject = 40;
constexpr int kRounds = 9;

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

// The command's statements, as search.cpp has them.
#define SEARCH_SELECT                                                                   \
  "SELECT search_index.entity_type AS entityType, search_index.entity_id AS entityId, " \
  "search_index.project_id AS projectId, project.name AS projectName, "                 \
  "search_index.title AS title, "                                                       \
  "snippet(search_index, 4, '\u27E6', '\u27E7', '\u2026', 12) AS snippet "              \
  "FROM search_index JOIN project ON project.id = search_index.project_id "             \
  "WHERE search_index MATCH ?1 "
constexpr std::string_view kRankSql = SEARCH_SELECT "ORDER BY rank LIMIT 25";
#undef SEARCH_SELECT

// `nembrel stdio` as a child, one request line and one reply line at a time.
class StdioChild {
 public:
  StdioChild() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {NEMBREL_BINARY_PATH, "stdio", nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      die("posix_spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~StdioChild() {
    close(to_);  // end of input: the child finishes and exits
    int status = 0;
    waitpid(pid_, &status, 0);
    close(from_);
  }
  // Sends one call and waits for its reply line; exits on a failure reply.
  json::object call(std::string_view command, const json::value& args) {
    const std::string line =
        write_json(json::object{{"id", ++id_}, {"cmd", command}, {"args", args}}) + "\n";
    for (size_t sent = 0; sent < line.size();) {
      const ssize_t n = write(to_, line.data() + sent, line.size() - sent);
      if (n <= 0) die("write to nembrel stdio");
      sent += static_cast<size_t>(n);
    }
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        auto reply = parse_json(std::string_view(buffer_).substr(0, end));
        buffer_.erase(0, end + 1);
        if (!reply || !reply->is_object()) die("unreadable reply");
        auto object = reply->as_object();
        if (!object.contains("id")) continue;  // an event
        if (object.at("ok") != true) die(write_json(object).c_str());
        return object;
      }
      char chunk[65536];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) die("nembrel stdio ended");
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  [[noreturn]] static void die(const char* what) {
    std::fprintf(stderr, "search bench: %s\n", what);
    std::exit(1);
  }
  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
  int64_t id_ = 0;
  std::string buffer_;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void fill(BenchApp& app, TextSource& text) {
  const auto lines = app.call("research_line_list", json::object()).as_array();
  const std::string line(lines[0].as_object().at("id").as_string());
  std::vector<std::string> experiments;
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
      experiments.emplace_back(exp.as_object().at("id").as_string());
    }
  }
  // The rows note_create would write, in one transaction so that the set-up takes seconds; the
  // store's own upkeep adds each note's full-text row.
  auto& conn = app.connection();
  auto tx = db::Transaction::begin(conn);
  for (int i = 0; i < kNotes; ++i) {
    const std::string& exp = experiments[static_cast<size_t>(i) % experiments.size()];
    const std::string id = new_uuid(), at = now(), body = text.note();
    if (!db::execute(conn, "INSERT INTO note VALUES (?1, ?2, ?3, ?4, ?4)", {id, exp, body, at})) {
      std::fprintf(stderr, "fill failed: %s\n", conn.error_message().c_str());
      std::exit(1);
    }
  }
  if (!tx || !tx->commit()) std::exit(1);
}

// The first one, two or three letters of `count` words of the vocabulary, spread over its
// frequency ranks, without repeats.
std::vector<std::string> prefixes(const TextSource& text, size_t letters, size_t count) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (size_t rank = 0; rank < 1500 && out.size() < count; rank += 7) {
    const std::string p = text.word(rank).substr(0, letters);
    if (p.size() == letters && seen.insert(p).second) out.push_back(p);
  }
  return out;
}

struct Figures {
  std::vector<double> stdio, bare;
  std::string order;
};

// Each query once per round, stdio and bare interleaved so that the machine's noise falls on
// both sides.
Figures measure(StdioChild& child, BenchApp& app, const std::vector<std::string>& queries) {
  Figures f;
  sqlite3* db = app.raw();
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& query : queries) {
      const json::value args = json::object{{"rawQuery", query}};
      auto start = Clock::now();
      const auto reply = child.call("search_query", args);
      f.stdio.push_back(micros_since(start) / 1000);
      f.order = std::string(reply.at("result").at("order").as_string());
      const std::string expression = search::build_match_expression(query);
      start = Clock::now();
      run_bare(db, kRankSql, {expression});
      f.bare.push_back(micros_since(start) / 1000);
    }
  }
  return f;
}

}  // namespace

int main() {
  const auto root =
      std::filesystem::temp_directory_path() / ("nembrel-search-bench-" + std::to_string(getpid()));
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("NEMBREL_KEYRING", "file", 1);
  {
    BenchApp app{BenchApp::Shared{}};
    TextSource text(20250314);
    const auto fill_start = Clock::now();
    fill(app, text);
    std::printf("search: filled %d notes in %.1f s\n", kNotes, micros_since(fill_start) / 1e6);
    StdioChild child;

    const char* const kinds[] = {"1 letter", "2 letters", "3 letters"};
    for (size_t letters = 1; letters <= 3; ++letters) {
      auto f = measure(child, app, prefixes(text, letters, 12));
      const double p95 = percentile(f.stdio, 0.95);
      std::printf(
          "search: %-9s prefixes  stdio p95 %6.2f ms (order %s)  bare FTS5 ranking every match "
          "p95 %7.2f ms  ratio to the one-frame goal %.2f (goal: p95 <= 16 ms)\n",
          kinds[letters - 1], p95, f.order.c_str(), percentile(f.bare, 0.95), p95 / 16.0);
    }

    // Longer queries: words, pairs of common, middling and rare words, and a prefix pair.
    const std::pair<size_t, size_t> pairs[] = {{2, 7},    {5, 30},   {12, 60},   {25, 140},
                                               {40, 300}, {90, 600}, {200, 900}, {8, 1200}};
    std::vector<std::string> longer;
    for (auto [a, b] : pairs) longer.push_back(text.word(a) + " " + text.word(b));
    longer.push_back(text.word(3).substr(0, 4) + " " + text.word(15).substr(0, 5));
    longer.push_back(text.word(1));
    longer.push_back(text.word(4) + " " + text.word(9) + " " + text.word(20));
    std::vector<double> ratios, stdio_all, bare_all;
    for (const auto& query : longer) {
      auto f = measure(child, app, {query});
      ratios.push_back(median(f.stdio) / median(f.bare));
      stdio_all.push_back(median(f.stdio));
      bare_all.push_back(median(f.bare));
    }
    std::printf(
        "search: longer queries: stdio median %.2f ms, bare FTS5 (same SQL) median %.2f ms\n",
        median(stdio_all), median(bare_all));
    std::printf("search: ratio stdio / bare FTS5 %.3f (median of per-query ratios; goal <= 1.1)\n",
                median(ratios));
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
