// dataset_create with a 50 MB table (100,000 rows x 20 mixed cells) through the dispatcher,
// parse of the request included, against the floor: the same rows text inserted into the same
// encrypted store with one bound statement (the cipher's write rate). Goal: >= 0.8 of the
// floor's throughput, peak memory <= 2x the payload.
#include <cstdio>
#include <string>

#include "data_bench_app.h"

using namespace nembrel;
using namespace nembrel::bench;

namespace {

// 100,000 rows of 20 cells each make a table of about 50 MB.
constexpr int kRows = 100000;

// One row of 20 cells: integers, decimals, text, a boolean and a null.
void append_row(std::string& out, int i) {
  char buf[64];
  out += '[';
  // Five integers i*7 + c*1000003; for row 2 these are 14, 1000017, 2000020, 3000023 and 4000026.
  for (int c = 0; c < 5; ++c) out += std::to_string(i * 7 + c * 1000003) + ",";
  for (int c = 0; c < 5; ++c) {
    // Five decimals printed with up to 12 significant digits, so each has several fraction digits.
    std::snprintf(buf, sizeof buf, "%.12g,", i * 0.37 + c / 3.0);
    out += buf;
  }
  for (int c = 0; c < 8; ++c) {
    // Eight text cells; the accented letter in the text makes each one carry multibyte UTF-8.
    out += "\"campione " + std::to_string(i) + " colonna " + std::to_string(c) +
           " città di riferimento\",";
  }
  // Odd rows hold true and even rows false, then a null closes the row at 20 cells.
  out += i % 2 ? "true," : "false,";
  out += "null]";
}

}  // namespace

int main() {
  DataBenchApp app;
  auto& conn = app.connection();
  if (!db::execute(
           conn, "INSERT INTO project (id, name, created_at, updated_at) VALUES ('p','p','t','t')")
           .ok() ||
      !db::execute(conn,
                   "INSERT INTO experiment (id, project_id, title, created_at, updated_at) "
                   "VALUES ('e','p','e','t','t')")
           .ok() ||
      !conn.exec_batch("CREATE TABLE bench_floor (x TEXT)").ok()) {
    DataBenchApp::die("setup failed");
  }

  std::string rows = "[";
  for (int i = 0; i < kRows; ++i) {
    if (i) rows += ',';
    append_row(rows, i);
  }
  rows += ']';
  std::string columns = "[";
  // The header becomes ["c0","c1",...,"c19"], one name per cell of a row.
  for (int c = 0; c < 20; ++c) columns += (c ? ",\"c" : "\"c") + std::to_string(c) + "\"";
  columns += "]";
  // The request nests the fields under "input", as the dispatcher receives them, and holds the
  // rows text inside it.
  const std::string request =
      R"({"input":{"experimentId":"e","name":"grande","fileName":"grande.csv","columns":)" +
      columns + R"(,"rows":)" + rows + "}}";
  // Throughput and memory are measured against the rows text alone, not the whole request.
  const double payload = static_cast<double>(rows.size());

  double best_floor = 1e9, best_command = 1e9, best_parse = 1e9;
  long long peak_extra = 0;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    {
      // The floor stores the whole rows text as a single bound value; bench_floor gains one such
      // row per round.
      auto stmt = db::Statement::prepare(conn, "INSERT INTO bench_floor (x) VALUES (?1)");
      if (!stmt) DataBenchApp::die(stmt.message());
      sqlite3_bind_text64(stmt->handle(), 1, rows.data(), rows.size(), SQLITE_STATIC, SQLITE_UTF8);
      if (!stmt->step().ok()) DataBenchApp::die("floor insert failed");
    }
    best_floor = std::min(best_floor, seconds_since(start));

    // The resident size is sampled before the reset and the parse, so the held request is already
    // in it and only growth above it counts.
    const long long before = proc_status_bytes("VmRSS");
    reset_peak();
    start = Clock::now();
    {
      // The parse is inside the timed range: best_parse and best_command share this start.
      auto args = parse_json(request);
      if (!args) DataBenchApp::die(args.message());
      best_parse = std::min(best_parse, seconds_since(start));
      auto reply = app.call("dataset_create", args.value());
      // A reply without an integer row_count under latestVersion ends the run.
      if (!reply.at("latestVersion").at("row_count").is_int64()) DataBenchApp::die("bad reply");
    }
    best_command = std::min(best_command, seconds_since(start));
    // Memory keeps the worst round while times keep the best.
    peak_extra = std::max(peak_extra, proc_status_bytes("VmHWM") - before);
  }

  std::printf("payload (rows_json): %.1f MB, request %.1f MB\n", payload / 1e6,
              request.size() / 1e6);
  std::printf("floor, one bound INSERT:        %.3f s  %.1f MB/s\n", best_floor,
              payload / best_floor / 1e6);
  std::printf("dataset_create via dispatcher:  %.3f s  %.1f MB/s\n", best_command,
              payload / best_command / 1e6);
  std::printf("  of which the request parse:     %.3f s\n", best_parse);
  // Floor time over command time: 0.8 lets the command take up to 1.25 times the floor.
  std::printf("throughput ratio vs floor: %.2f (goal >= 0.8)\n", best_floor / best_command);
  std::printf("peak memory above the held request: %.2fx payload (goal <= 2x)\n",
              peak_extra / payload);
  return 0;
}
