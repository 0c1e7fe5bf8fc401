// Command overhead: `note_create` and `experiment_list` through the dispatcher (argument
// checks, lock, helpers, row_to_json) against the same SQL statements run bare on the same
// connection. Batches of each alternate so that the store's growth and the machine's noise
// fall on both sides; the medians of the per-call batch means are compared. The commands reuse
// their connection's cached statements; the bare side prepares each time, as a caller without
// a cache would.
#include <cstdio>

#include "bench_app.h"
#include "nembrel_lib/db/connection.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

using namespace nembrel;
using namespace nembrel::bench;

namespace {

constexpr int kRounds = 25;
constexpr int kBatch = 40;
constexpr int kExperiments = 20;  // a busy board

// The statements of note_create, in its order, with the same generated id and time.
void bare_note_create(sqlite3* db, const std::string& experiment_id, const std::string& body) {
  const std::string id = new_uuid();
  const std::string at = now();
  run_bare(db,
           "INSERT INTO note (id, experiment_id, body, created_at, updated_at) "
           "VALUES (?1, ?2, ?3, ?4, ?4)",
           {id, experiment_id, body, at});
  // The project lookup, kept as text like the command does.
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT project_id FROM experiment WHERE id = ?1", -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, experiment_id.c_str(), -1, SQLITE_TRANSIENT);
  std::string project_id;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    project_id = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  run_bare(db,
           "INSERT INTO search_index (entity_type, entity_id, project_id, title, body) "
           "VALUES ('note', ?1, ?2, '', ?3)",
           {id, project_id, body});
  run_bare(db, "SELECT * FROM note WHERE id = ?1", {id});
}

struct Pair {
  std::vector<double> command, bare;
};

template <typename Command, typename Bare>
Pair measure(Command command, Bare bare) {
  Pair p;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) command(i);
    p.command.push_back(micros_since(start) / kBatch);
    start = Clock::now();
    for (int i = 0; i < kBatch; ++i) bare(i);
    p.bare.push_back(micros_since(start) / kBatch);
  }
  return p;
}

void report(const char* name, const Pair& p, double goal) {
  const double c = median(p.command), b = median(p.bare);
  std::printf(
      "command overhead: %-16s dispatcher median %8.1f us, bare SQL median %8.1f us, "
      "ratio %.3f (goal <= %.2g)\n",
      name, c, b, c / b, goal);
}

}  // namespace

int main() {
  BenchApp app;
  const auto lines = app.call("research_line_list", json::object()).as_array();
  const std::string line(lines[0].as_object().at("id").as_string());
  const auto project = app.call(
      "project_create", json::object{{"input", {{"name", "Bench"}, {"researchLineId", line}}}});
  const std::string project_id(project.as_object().at("id").as_string());
  std::string experiment_id;
  for (int i = 0; i < kExperiments; ++i) {
    auto e = app.call("experiment_create",
                      json::object{{"input",
                                    {{"projectId", project_id},
                                     {"title", "Esperimento " + std::to_string(i)},
                                     {"hypothesis", "La temperatura influenza la resa"},
                                     {"plannedDate", "2025-06-01"}}}});
    experiment_id = std::string(e.as_object().at("id").as_string());
  }
  const std::string body =
      "Misurata la densità ottica a 600 nm dopo 4 ore di incubazione a 37 °C; la curva di "
      "crescita segue l'andamento atteso, con una fase di latenza più breve del previsto.";
  sqlite3* db = app.raw();

  const json::value note_args =
      json::object{{"input", {{"experimentId", experiment_id}, {"body", body}}}};
  auto notes = measure([&](int) { app.call("note_create", note_args); },
                       [&](int) { bare_note_create(db, experiment_id, body); });

  const json::value list_args = json::object{{"projectId", project_id}};
  auto lists = measure(
      [&](int) { app.call("experiment_list", list_args); },
      [&](int) {
        run_bare(db, "SELECT * FROM experiment WHERE project_id = ?1 ORDER BY updated_at DESC",
                 {project_id});
      });

  // Where the difference sits: the same query turned into row objects, without the dispatcher.
  auto converted = measure(
      [&](int) {
        (void)db::query_all(
            app.connection(),
            "SELECT * FROM experiment WHERE project_id = ?1 ORDER BY updated_at DESC",
            {project_id});
      },
      [&](int) {
        run_bare(db, "SELECT * FROM experiment WHERE project_id = ?1 ORDER BY updated_at DESC",
                 {project_id});
      });

  report("note_create", notes, 1.3);
  report("experiment_list", lists, 1.1);
  std::printf(
      "command overhead: of which row objects alone (query_all without dispatch): %.1f us\n",
      median(converted.command));
  return 0;
}
