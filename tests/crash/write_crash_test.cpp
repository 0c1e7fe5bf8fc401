// Kills a real `nembrel stdio` with SIGKILL while it writes, over and over, and checks the store
// after each kill: it is sound, every write whose reply came back is there, the one request cut
// off by the kill is there whole or not at all, and the full-text index holds exactly one
// matching row per experiment, note and dataset.
//
// Requests go one at a time (the next is sent once the reply to the last is read), so at most
// one is unfinished when the child dies and the store must equal the replies' account of it,
// with or without that one request. The run is repeatable from its seed (printed on failure;
// NEMBREL_CRASH_SEED replaces it); only the moments of the kills depend on the machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nembrel_lib/db/store.h"
#include "nembrel_lib/platform/credential_store.h"
#include "nembrel_lib/platform/fd.h"
#include "nembrel_lib/platform/paths.h"
#include "support/test_support.h"

extern char** environ;

namespace nembrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint64_t kDefaultSeed = 20240611;
constexpr int kKills = 80;
// Long enough for a slow start (key derivation on a busy machine); reaching it is a failure.
constexpr auto kReplyGuard = 60s;

// `nembrel stdio` with stdin and stdout on one end of a socket pair (so a write to a dead child
// fails with EPIPE instead of raising SIGPIPE in the test) and stderr appended to a file.
// Killed with SIGKILL and reaped on destruction if still running.
class StdioChild {
 public:
  StdioChild(const std::map<std::string, std::string>& env, const fs::path& err_log) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      throw std::runtime_error("socketpair failed");
    }
    platform::UniqueFd ours(sv[0]), theirs(sv[1]);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      if (!env.count(entry.substr(0, entry.find('=')))) env_strings.push_back(entry);
    }
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = nembrel_binary(), command = "stdio";
    char* argv[] = {program.data(), command.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    fd_ = std::move(ours);
  }
  ~StdioChild() { kill(); }
  StdioChild(const StdioChild&) = delete;
  StdioChild& operator=(const StdioChild&) = delete;

  bool send(const std::string& line) {
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t n = ::send(fd_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // The next line the child wrote; nullopt at the end of its output or after `guard`.
  std::optional<std::string> read_line(std::chrono::milliseconds guard = kReplyGuard) {
    return testing::read_line_from(fd_.get(), pending_, guard);
  }

  // Ends the input and waits for a normal exit; returns the exit status.
  int finish() {
    ::shutdown(fd_.get(), SHUT_WR);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  platform::UniqueFd fd_;
  std::string pending_;
};

// What the store should hold, as far as these tests look.
struct Experiment {
  std::string project_id, title;
  std::optional<std::string> hypothesis;
  std::string status, created_at;
};
struct Note {
  std::string experiment_id, body;
  int64_t revisions = 0;
};
struct Dataset {
  std::string experiment_id, name;
  int64_t versions = 0;
};
struct Model {
  std::map<std::string, std::string> projects;  // id -> updated_at
  std::map<std::string, Experiment> experiments;
  std::map<std::string, Note> notes;
  std::map<std::string, Dataset> datasets;
};

// The model as sorted lines, so that a mismatch shows as a readable difference.
std::string describe(const Model& m) {
  std::ostringstream out;
  for (const auto& [id, updated] : m.projects) out << "project " << id << " @" << updated << '\n';
  for (const auto& [id, e] : m.experiments) {
    out << "experiment " << id << " in " << e.project_id << " [" << e.title << "] ["
        << e.hypothesis.value_or("<null>") << "] " << e.status << " @" << e.created_at << '\n';
  }
  for (const auto& [id, n] : m.notes) {
    out << "note " << id << " of " << n.experiment_id << " [" << n.body << "] " << n.revisions
        << " revisions\n";
  }
  for (const auto& [id, d] : m.datasets) {
    out << "dataset " << id << " of " << d.experiment_id << " [" << d.name << "] " << d.versions
        << " versions\n";
  }
  return out.str();
}

std::string str(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : ""; }
std::optional<std::string> optional_str(const json::value& v) {
  if (!v.is_string()) return std::nullopt;
  return std::string(v.as_string());
}
std::string field(const json::value& o, std::string_view key) { return str(o.as_object().at(key)); }

// Drops a removed experiment's notes and datasets from the model, as the cascade does.
void drop_experiment(Model& m, const std::string& id) {
  m.experiments.erase(id);
  std::erase_if(m.notes, [&](const auto& n) { return n.second.experiment_id == id; });
  std::erase_if(m.datasets, [&](const auto& d) { return d.second.experiment_id == id; });
}

// The one key of `after` missing from `before`, or the empty text when there is not exactly one.
template <typename Map>
std::string added_key(const Map& before, const Map& after) {
  std::string found;
  for (const auto& [id, _] : after) {
    if (before.count(id)) continue;
    if (!found.empty()) return "";
    found = id;
  }
  return found;
}

struct Request {
  std::string command;
  json::object args;
};

// Applies a request that was carried out to `m`. `result` is its reply's result; a request cut
// off by the kill has none, and the id and time stamps of what it created are read from
// `store` (the store's own account, which the caller then compares whole against the model).
void apply(Model& m, const Request& r, const json::value* result, const Model& store) {
  const json::value no_input = json::object();
  const auto& in = r.args.contains("input") ? r.args.at("input") : no_input;
  const auto arg = [&](std::string_view key) { return field(in, key); };
  if (r.command == "project_create") {
    std::string id = result ? field(*result, "id") : added_key(m.projects, store.projects);
    if (id.empty()) return;
    m.projects[id] = result ? field(*result, "updated_at") : store.projects.at(id);
  } else if (r.command == "project_delete") {
    const std::string id = str(r.args.at("id"));
    m.projects.erase(id);
    std::vector<std::string> gone;
    for (const auto& [eid, e] : m.experiments) {
      if (e.project_id == id) gone.push_back(eid);
    }
    for (const auto& eid : gone) drop_experiment(m, eid);
  } else if (r.command == "experiment_create") {
    std::string id = result ? field(*result, "id") : added_key(m.experiments, store.experiments);
    if (id.empty()) return;
    const std::string at =
        result ? field(*result, "created_at") : store.experiments.at(id).created_at;
    m.experiments[id] = {arg("projectId"), arg("title"),
                         optional_str(in.as_object().at("hypothesis")), "pianificato", at};
    m.projects[arg("projectId")] = at;
  } else if (r.command == "experiment_update") {
    auto& e = m.experiments.at(arg("id"));
    e.title = arg("title");
    e.hypothesis = optional_str(in.as_object().at("hypothesis"));
    e.status = arg("status");
  } else if (r.command == "experiment_delete") {
    drop_experiment(m, str(r.args.at("id")));
  } else if (r.command == "note_create") {
    std::string id = result ? field(*result, "id") : added_key(m.notes, store.notes);
    if (!id.empty()) m.notes[id] = {arg("experimentId"), arg("body"), 0};
  } else if (r.command == "note_update") {
    auto& n = m.notes.at(arg("id"));
    n.body = arg("body");
    ++n.revisions;
  } else if (r.command == "note_delete") {
    m.notes.erase(str(r.args.at("id")));
  } else if (r.command == "dataset_create") {
    std::string id = result ? field(*result, "id") : added_key(m.datasets, store.datasets);
    if (!id.empty()) m.datasets[id] = {arg("experimentId"), arg("name"), 1};
  } else if (r.command == "dataset_add_version") {
    ++m.datasets.at(arg("datasetId")).versions;
  } else if (r.command == "dataset_delete") {
    m.datasets.erase(str(r.args.at("id")));
  } else {
    ADD_FAILURE() << "no model for " << r.command;
  }
}

// Random requests over the records the model knows, so that each one is expected to succeed.
class Workload {
 public:
  explicit Workload(uint64_t seed) : rng_(seed) {}

  std::mt19937_64& rng() { return rng_; }

  Request next(const Model& m, const std::string& research_line) {
    enum Kind {
      ProjectCreate,
      ProjectDelete,
      ExperimentCreate,
      ExperimentUpdate,
      ExperimentDelete,
      NoteCreate,
      NoteUpdate,
      NoteDelete,
      DatasetCreate,
      DatasetAddVersion,
      DatasetDelete,
      KindCount
    };
    const bool projects = !m.projects.empty(), experiments = !m.experiments.empty();
    const bool notes = !m.notes.empty(), datasets = !m.datasets.empty();
    std::vector<double> weights(KindCount, 0.0);
    weights[ProjectCreate] = m.projects.size() < 3 ? 1 : 0;
    weights[ProjectDelete] = m.projects.size() > 1 ? 0.3 : 0;
    weights[ExperimentCreate] = projects ? (experiments ? 3 : 6) : 0;
    weights[ExperimentUpdate] = experiments ? 3 : 0;
    weights[ExperimentDelete] = m.experiments.size() > 2 ? 1 : 0;
    weights[NoteCreate] = experiments ? 6 : 0;
    weights[NoteUpdate] = notes ? 6 : 0;
    weights[NoteDelete] = notes ? 2 : 0;
    weights[DatasetCreate] = experiments ? 2 : 0;
    weights[DatasetAddVersion] = datasets ? 2 : 0;
    weights[DatasetDelete] = datasets ? 1 : 0;
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    switch (pick(rng_)) {
      case ProjectCreate:
        return {"project_create",
                {{"input", {{"name", words(1, 3)}, {"researchLineId", research_line}}}}};
      case ProjectDelete:
        return {"project_delete", {{"id", any_key(m.projects)}}};
      case ExperimentCreate:
        return {"experiment_create",
                {{"input",
                  {{"projectId", any_key(m.projects)},
                   {"title", words(1, 4)},
                   {"hypothesis", maybe_words()}}}}};
      case ExperimentUpdate: {
        static const char* kStatuses[] = {"pianificato", "in_corso", "concluso", "archiviato"};
        return {"experiment_update",
                {{"input",
                  {{"id", any_key(m.experiments)},
                   {"title", words(1, 4)},
                   {"hypothesis", maybe_words()},
                   {"status", kStatuses[below(4)]}}}}};
      }
      case ExperimentDelete:
        return {"experiment_delete", {{"id", any_key(m.experiments)}}};
      case NoteCreate:
        return {"note_create",
                {{"input", {{"experimentId", any_key(m.experiments)}, {"body", words(1, 40)}}}}};
      case NoteUpdate:
        return {"note_update", {{"input", {{"id", any_key(m.notes)}, {"body", words(1, 40)}}}}};
      case NoteDelete:
        return {"note_delete", {{"id", any_key(m.notes)}}};
      case DatasetCreate:
        return {"dataset_create",
                {{"input",
                  {{"experimentId", any_key(m.experiments)},
                   {"name", words(1, 3)},
                   {"fileName", "misure.csv"},
                   {"columns", json::array{"t", "valore"}},
                   {"rows", rows()}}}}};
      case DatasetAddVersion:
        return {"dataset_add_version",
                {{"input",
                  {{"datasetId", any_key(m.datasets)},
                   {"fileName", "misure-bis.csv"},
                   {"columns", json::array{"t", "valore"}},
                   {"rows", rows()},
                   {"note", maybe_words()}}}}};
      default:
        return {"dataset_delete", {{"id", any_key(m.datasets)}}};
    }
  }

  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  template <typename Map>
  std::string any_key(const Map& map) {
    auto it = map.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(below(map.size())));
    return it->first;
  }
  std::string words(size_t min, size_t max) {
    static const char* kWords[] = {"titolazione", "viraggio",   "campione",  "velocità",
                                   "perché",      "centrifuga", "reagente",  "buffer",
                                   "enzima",      "pressione",  "cristallo", "filtrato",
                                   "colonna",     "acido",      "base",      "soluzione",
                                   "temperatura", "misura",     "controllo", "ÅngströmΩ"};
    std::string out;
    const size_t n = min + below(max - min + 1);
    for (size_t i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += kWords[below(std::size(kWords))];
    }
    return out;
  }
  json::value maybe_words() {
    return below(3) == 0 ? json::value(nullptr) : json::value(words(1, 8));
  }
  // Up to a few hundred rows, so that some writes last long enough to be cut in the middle.
  json::array rows() {
    json::array out;
    const size_t n = 1 + below(300);
    for (size_t i = 0; i < n; ++i) out.push_back(json::array{static_cast<int64_t>(i), 0.25 * i});
    return out;
  }

  std::mt19937_64 rng_;
};

// The store's records, read as the model sees them.
Model read_model(db::Connection& conn) {
  Model m;
  const auto rows = [&](std::string_view sql) {
    auto r = db::query_all(conn, sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.message());
    return r.ok() ? std::move(r.value()) : json::array();
  };
  for (const auto& row : rows("SELECT id, updated_at FROM project")) {
    m.projects[field(row, "id")] = field(row, "updated_at");
  }
  for (const auto& r : rows("SELECT * FROM experiment")) {
    const auto& o = r.as_object();
    m.experiments[field(r, "id")] = {field(r, "project_id"), field(r, "title"),
                                     optional_str(o.at("hypothesis")), field(r, "status"),
                                     field(r, "created_at")};
  }
  for (const auto& r : rows("SELECT n.id, n.experiment_id, n.body, (SELECT COUNT(*) FROM "
                            "note_revision v WHERE v.note_id = n.id) AS revisions FROM note n")) {
    m.notes[field(r, "id")] = {field(r, "experiment_id"), field(r, "body"),
                               r.as_object().at("revisions").as_int64()};
  }
  for (const auto& r :
       rows("SELECT d.id, d.experiment_id, d.name, (SELECT COUNT(*) FROM dataset_version v "
            "WHERE v.dataset_id = d.id) AS versions FROM dataset d")) {
    m.datasets[field(r, "id")] = {field(r, "experiment_id"), field(r, "name"),
                                  r.as_object().at("versions").as_int64()};
  }
  return m;
}

// The full-text rows the records call for, and those the index holds, as (kind, id, project,
// title, body). Each minus the other must be empty.
constexpr std::string_view kExpectedIndex =
    "SELECT 'experiment' AS entity_type, id AS entity_id, project_id, title,\n"
    "  COALESCE(hypothesis, '') AS body FROM experiment\n"
    "UNION ALL SELECT 'note', n.id, e.project_id, '', n.body FROM note n "
    "JOIN experiment e ON e.id = n.experiment_id\n"
    "UNION ALL SELECT 'dataset', d.id, e.project_id, d.name, '' FROM dataset d "
    "JOIN experiment e ON e.id = d.experiment_id";
constexpr std::string_view kActualIndex =
    "SELECT entity_type, entity_id, project_id, title, body FROM search_index";
// EXCEPT drops repeated rows, so a record indexed twice is looked for apart.
constexpr std::string_view kDoubledInIndex =
    "SELECT entity_type, entity_id, COUNT(*) AS n FROM search_index GROUP BY 1, 2 "
    "HAVING COUNT(*) > 1";

// A dataset's versions are numbered 1..n and it carries the newest one's time.
constexpr std::string_view kBadDatasets =
    "SELECT d.id FROM dataset d WHERE\n"
    "  (SELECT COUNT(*) FROM dataset_version v WHERE v.dataset_id = d.id) IS NOT\n"
    "    (SELECT MAX(version_number) FROM dataset_version v WHERE v.dataset_id = d.id)\n"
    "  OR d.updated_at IS NOT (SELECT created_at FROM dataset_version v WHERE v.dataset_id = "
    "d.id ORDER BY version_number DESC LIMIT 1)";

std::string dump(db::Connection& conn, std::string_view sql) {
  auto rows = db::query_all(conn, sql);
  if (!rows) return "error: " + rows.message();
  std::string out;
  for (const auto& row : *rows) out += write_json(row) + "\n";
  return out;
}

class WriteCrashTest : public ::testing::Test {
 protected:
  WriteCrashTest()
      : env_{{"XDG_DATA_HOME", (dir_.path() / "data").string()},
             {"XDG_CONFIG_HOME", (dir_.path() / "cfg").string()},
             {"NEMBREL_KEYRING", "file"}} {}

  // Sends one request and reads its reply; nullopt when the child's output ended first.
  std::optional<json::object> call(StdioChild& child, const Request& r) {
    const int64_t id = ++request_id_;
    child.send(write_json(json::object{{"id", id}, {"cmd", r.command}, {"args", r.args}}) + "\n");
    while (auto line = child.read_line()) {
      auto parsed = parse_json(*line);
      if (!parsed || !parsed->is_object()) {
        ADD_FAILURE() << "not a reply: " << *line;
        continue;
      }
      const auto& reply = parsed->as_object();
      if (reply.contains("id") && reply.at("id") == id) return reply;
    }
    return std::nullopt;
  }

  // Opens the store the way the binary does, with the key it left in the configuration folder.
  std::unique_ptr<db::Connection> open_store() {
    auto credentials =
        platform::make_file_credential_store(dir_.path() / "cfg" / platform::kBundleIdentifier);
    auto key = credentials->read(db::kKeyService, db::kKeyAccount);
    if (!key.ok() || !key.value()) {
      ADD_FAILURE() << "no database key in the configuration folder";
      return nullptr;
    }
    auto conn = db::open_encrypted(
        (dir_.path() / "data" / platform::kBundleIdentifier / db::kDatabaseFile).string(), **key);
    if (!conn) {
      ADD_FAILURE() << "cannot open the store: " << conn.message();
      return nullptr;
    }
    return std::move(conn).value();
  }

  // Everything the store must satisfy after a kill, whatever the requests were.
  void expect_sound(db::Connection& conn) {
    EXPECT_EQ(dump(conn, "PRAGMA integrity_check"), "{\"integrity_check\":\"ok\"}\n");
    auto fts =
        db::execute(conn, "INSERT INTO search_index(search_index) VALUES('integrity-check')");
    EXPECT_TRUE(fts.ok()) << fts.message();
    const auto minus = [](std::string_view a, std::string_view b) {
      return "SELECT * FROM (" + std::string(a) + ") EXCEPT SELECT * FROM (" + std::string(b) + ")";
    };
    EXPECT_EQ(dump(conn, minus(kExpectedIndex, kActualIndex)), "") << "index rows missing or stale";
    EXPECT_EQ(dump(conn, minus(kActualIndex, kExpectedIndex)), "")
        << "index rows of nothing, or stale";
    EXPECT_EQ(dump(conn, kDoubledInIndex), "");
    EXPECT_EQ(dump(conn, kBadDatasets), "");
  }

  TempDir dir_;
  std::map<std::string, std::string> env_;
  int64_t request_id_ = 0;
};

TEST_F(WriteCrashTest, KilledMidWriteKeepsEveryRepliedWriteAndNothingHalfDone) {
  uint64_t seed = kDefaultSeed;
  if (const char* s = std::getenv("NEMBREL_CRASH_SEED")) seed = std::strtoull(s, nullptr, 10);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set NEMBREL_CRASH_SEED to repeat another)");
  Workload workload(seed);
  const fs::path err_log = dir_.path() / "stderr.log";
  Model model;

  // A first, uninterrupted session creates the key and the store, so no kill lands while the
  // key is being written.
  std::string research_line;
  {
    StdioChild child(env_, err_log);
    auto lines = call(child, {"research_line_list", {}});
    ASSERT_TRUE(lines && lines->at("ok") == true) << "the first start failed";
    research_line = field(lines->at("result").as_array().at(0), "id");
    ASSERT_EQ(child.finish(), 0);
  }

  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    std::optional<Request> cut_off;
    {
      StdioChild child(env_, err_log);
      if (workload.below(10) == 0) {
        // Now and then while the store opens, before any request.
        std::this_thread::sleep_for(std::chrono::microseconds(workload.below(400'000)));
      } else {
        const size_t replied = workload.below(25);
        for (size_t i = 0; i <= replied; ++i) {
          const Request r = workload.next(model, research_line);
          const bool last = i == replied;
          if (!last) {
            auto reply = call(child, r);
            ASSERT_TRUE(reply) << "no reply to " << r.command;
            ASSERT_EQ(reply->at("ok"), true) << write_json(*reply);
            apply(model, r, &reply->at("result"), model);
            continue;
          }
          // The last request gets a random head start before the kill: most land mid-write.
          const int64_t id = ++request_id_;
          child.send(write_json(json::object{{"id", id}, {"cmd", r.command}, {"args", r.args}}) +
                     "\n");
          std::this_thread::sleep_for(std::chrono::microseconds(workload.below(3000)));
          child.kill();
          cut_off = r;
          while (auto line = child.read_line()) {
            auto reply = parse_json(*line);
            if (!reply || !reply->is_object() || reply->as_object().if_contains("id") == nullptr ||
                reply->as_object().at("id") != id) {
              continue;
            }
            ASSERT_EQ(reply->as_object().at("ok"), true) << *line;
            apply(model, r, &reply->as_object().at("result"), model);
            cut_off.reset();
          }
        }
      }
      child.kill();
    }

    SCOPED_TRACE(cut_off
                     ? "cut off by the kill: " + write_json(json::object{{"cmd", cut_off->command},
                                                                         {"args", cut_off->args}})
                     : std::string("no request cut off"));
    auto conn = open_store();
    ASSERT_TRUE(conn);
    expect_sound(*conn);
    const Model store = read_model(*conn);
    if (cut_off && describe(store) != describe(model)) {
      Model applied = model;
      apply(applied, *cut_off, nullptr, store);
      if (describe(store) == describe(applied)) model = std::move(applied);
    }
    ASSERT_EQ(describe(store), describe(model));
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace nembrel::testing
