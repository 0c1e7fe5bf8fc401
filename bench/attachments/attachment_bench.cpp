// Adding and exporting a 500 MB attachment through the dispatcher, against the bare encrypted
// insert and read of the same bytes in 1 MiB rows on the same store, measured in the same run;
// and the growth of peak resident memory while the file goes in and out.
//
//   bench_attachments [size in MiB, default 500]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data_bench_app.h"

using namespace nembrel;
using namespace nembrel::bench;

namespace {

// Size of each block written to the input file and of each row in the bare baseline, so the
// baseline stores one row per MiB (500 rows by default, the last possibly shorter).
constexpr size_t kChunk = size_t{1} << 20;

// Unwraps a Result, or exits through die with the label and the message; the Result is taken by
// value so its value can be moved out.
template <typename T>
T must(Result<T> r, const char* what) {
  if (!r.ok()) DataBenchApp::die(std::string(what) + ": " + r.message());
  return std::move(r).value();
}

// Writes mib blocks of xorshift output from a fixed nonzero seed, so each run produces the same
// bytes, and fsyncs the file so its creation is not counted in the timings that follow.
void make_file(const std::string& path, size_t mib) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) DataBenchApp::die("cannot create the input file");
  std::vector<char> block(kChunk);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t m = 0; m < mib; ++m) {
    // The block size is a multiple of 8, so each step fills exactly one 64-bit word: 131072 words
    // per 1 MiB block.
    for (size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(block.data() + i, &x, 8);
    }
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
      DataBenchApp::die("write failed");
  }
  ::fsync(fd);
  ::close(fd);
}

// The same bytes in 1 MiB rows with bare statements, in one transaction.
double bare_insert(db::Connection& conn, const std::string& path) {
  // The table is created before the clock starts, so only the inserts and their transaction are
  // timed.
  must(conn.exec_batch("CREATE TABLE IF NOT EXISTS bench_blob (i INTEGER PRIMARY KEY, data BLOB)"),
       "create");
  const auto start = Clock::now();
  // IMMEDIATE takes the write lock at once; the whole file goes in as one transaction that ends
  // with the COMMIT below.
  must(conn.exec_batch("BEGIN IMMEDIATE"), "begin");
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> buffer(kChunk);
  auto stmt = must(db::Statement::prepare(conn, "INSERT INTO bench_blob (i, data) VALUES (?1, ?2)"),
                   "prepare");
  for (int64_t i = 0;; ++i) {
    // Each read returns up to 1 MiB; a short final read becomes a shorter last row, and end of
    // file (0) or an error (-1) ends the loop.
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    // Reset before rebinding so the same prepared insert runs once per chunk; the row number i
    // keeps the file order for the ORDER BY read later.
    sqlite3_reset(stmt.handle());
    sqlite3_bind_int64(stmt.handle(), 1, i);
    sqlite3_bind_blob64(stmt.handle(), 2, buffer.data(), static_cast<sqlite3_uint64>(n),
                        SQLITE_STATIC);
    must(stmt.step(), "insert");
  }
  ::close(fd);
  must(conn.exec_batch("COMMIT"), "commit");
  return seconds_since(start);
}

// Reads the rows back and writes them to a file, synced, as an export does.
double bare_read(db::Connection& conn, const std::string& out) {
  const auto start = Clock::now();
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto stmt =
      must(db::Statement::prepare(conn, "SELECT data FROM bench_blob ORDER BY i"), "prepare");
  // step yields true while a row is available; rows arrive in i order, so the output file has the
  // input's bytes in sequence.
  while (must(stmt.step(), "read")) {
    const auto n = static_cast<size_t>(sqlite3_column_bytes(stmt.handle(), 0));
    if (::write(fd, sqlite3_column_blob(stmt.handle(), 0), n) != static_cast<ssize_t>(n))
      DataBenchApp::die("write failed");
  }
  ::fsync(fd);
  ::close(fd);
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  // Size in MiB from the first argument; atoll returns 0 for text that is not a number.
  const size_t mib = argc > 1 ? static_cast<size_t>(std::atoll(argv[1])) : 500;
  DataBenchApp app;
  const std::string input = (app.dir() / "input.raw").string();
  make_file(input, mib);

  auto& conn = app.connection();
  auto project = must(db::query_one(conn, "SELECT id FROM research_line LIMIT 1"), "line");
  (void)project;
  // The project 'p' and experiment 'e' are the parents that attachment_add is pointed at through
  // experimentId.
  must(db::execute(
           conn,
           "INSERT INTO project (id, name, created_at, updated_at) VALUES ('p', 'P', 't', 't')"),
       "project");
  must(db::execute(conn,
                   "INSERT INTO experiment (id, project_id, title, created_at, updated_at) "
                   "VALUES ('e', 'p', 'E', 't', 't')"),
       "experiment");

  const double insert_s = bare_insert(conn, input);

  // VmHWM is reset to the current resident size, so the high-water mark minus rss_before is the
  // growth during the add alone, not during the earlier bare insert.
  reset_peak();
  const long long rss_before = proc_status_bytes("VmRSS");
  auto start = Clock::now();
  auto added = app.call("attachment_add", json::object{{"experimentId", "e"}, {"path", input}});
  const double add_s = seconds_since(start);
  const long long add_peak = proc_status_bytes("VmHWM") - rss_before;

  const std::string bare_out = (app.dir() / "bare.raw").string();
  const double read_s = bare_read(conn, bare_out);
  std::filesystem::remove(bare_out);

  reset_peak();
  const long long rss_before_export = proc_status_bytes("VmRSS");
  const std::string out = (app.dir() / "export.raw").string();
  start = Clock::now();
  // The export reads the version the add created, named by latest_version_id in its reply.
  app.call("attachment_export",
           json::object{{"versionId", added.at("latest_version_id")}, {"path", out}});
  const double export_s = seconds_since(start);
  const long long export_peak = proc_status_bytes("VmHWM") - rss_before_export;

  // MiB to decimal MB: 1 MiB is 1.048576 MB, so 500 MiB prints as 524.288 MB of throughput.
  const double mb = static_cast<double>(mib) * 1.048576;
  std::printf("attachment of %zu MiB\n", mib);
  std::printf("  bare encrypted insert  %7.1f MB/s\n", mb / insert_s);
  std::printf(
      "  attachment_add         %7.1f MB/s  ratio %.2f (goal >= 0.5)  peak RSS +%lld MB "
      "(goal <= 64)\n",
      mb / add_s, insert_s / add_s, add_peak >> 20);
  std::printf("  bare encrypted read    %7.1f MB/s\n", mb / read_s);
  std::printf("  attachment_export      %7.1f MB/s  ratio %.2f (goal >= 0.5)  peak RSS +%lld MB\n",
              mb / export_s, read_s / export_s, export_peak >> 20);
  return 0;
}
