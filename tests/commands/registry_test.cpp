/*
 * Tests the command registry and its dispatcher using small commands registered just for these
 * tests. It covers argument decoding and its messages, exceptions thrown by commands, writes that
 * must land whole, the write rule for phased commands, the worker's ordering and lanes, and the
 * manifest. Each command declares its arguments as a record, and the fields tuple of that record
 * shows up both in decoding messages and in the command's manifest entry. The last tests walk the
 * manifest of all real commands. They build malformed calls from it, check the kind each failure
 * reports, and compare it with the copy the interface is generated from.
 */
#include "nembrel_lib/commands/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "nembrel_lib/commands/worker.h"
#include "nembrel_lib/platform/files.h"
#include "support/test_support.h"

namespace nembrel::commands {
namespace {

// name is required, description may be absent or null, and rows must be an array, as the decoding
// tests and the manifest entry show.
struct ThingCreateInput {
  std::string name;
  std::optional<std::string> description;
  const json::array* rows = nullptr;
  static constexpr auto fields = std::tuple{field("name", &ThingCreateInput::name),
                                            field("description", &ThingCreateInput::description),
                                            field("rows", &ThingCreateInput::rows)};
};

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    // Both thing_ commands that can succeed count their runs, so a test can show that a refused
    // call never reached its body.
    registry.add(command<IdArg>("thing_get", Access::None,
                                [this](Call&, const IdArg& a) -> Result<json::value> {
                                  ++runs;
                                  return json::value(a.id);
                                }));
    registry.add(command<Input<ThingCreateInput>>(
        "thing_create", Access::None,
        [this](Call&, const Input<ThingCreateInput>& a) -> Result<json::value> {
          ++runs;
          return json::object{{"name", a.input.name},
                              {"hasDescription", a.input.description.has_value()}};
        }));
    // Registered for reading and throws inside. The exception test checks that the lock it held is
    // left poisoned.
    registry.add(command<NoArgs>(
        "thing_explode", Access::Read,
        [](Call&, const NoArgs&) -> Result<json::value> { throw std::runtime_error("boom"); }));
    // Writes a research line, then fails if asked: nothing of it may remain.
    registry.add(command<IdArg>(
        "thing_write_then", Access::Write, [](Call& call, const IdArg& a) -> Result<json::value> {
          NEMBREL_TRY(db::execute(call.db(),
                                  "INSERT INTO research_line (id, name, created_at, updated_at) "
                                  "VALUES ('rolled', 'x', 'now', 'now')"));
          // Fails after its insert, so the dispatcher must undo the row, as
          // AWriteLandsWholeOrNotAtAll checks.
          if (a.id == "fail") return fail(ErrorKind::InvalidInput, "refused");
          return json::value(nullptr);
        }));
    // Phased but not registered as writing, so the dispatcher refuses its attempt to write.
    registry.add(command<NoArgs>(
        "thing_phased_read", Access::Phased, [](Call& call, const NoArgs&) -> Result<json::value> {
          return call.write(
              [](db::Connection&) -> Result<json::value> { return json::value(nullptr); });
        }));
  }
  // Dispatches through this test's own registry against the app's context, not through the app's
  // set of real commands.
  Result<json::value> call(std::string_view name, std::string_view args) {
    return dispatch(registry, app.context(), name, parse_json(args).value());
  }
  // Counts the row that thing_write_then inserts: 1 if its write was kept, 0 if undone.
  int64_t lines_named_rolled() {
    auto row = db::query_one(app.connection(),
                             "SELECT COUNT(*) AS n FROM research_line WHERE id = 'rolled'");
    return row.value()->at("n").as_int64();
  }
  testing::TestApp app;
  Registry registry;
  int runs = 0;
};

TEST_F(RegistryTest, DecodingFailuresNameKeyCommandAndProblemAndRunNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // A null for a required string counts as missing rather than as a wrong type. A top level that
  // is not an object fails before any key is looked at.
  const Case cases[] = {
      {"thing_get", "{}", "invalid argument `id` for command `thing_get`: missing key"},
      {"thing_get", R"({"id":null})",
       "invalid argument `id` for command `thing_get`: missing value (got null)"},
      {"thing_get", R"({"id":5})",
       "invalid argument `id` for command `thing_get`: expected a string, got an integer"},
      {"thing_get", "[]",
       "invalid arguments for command `thing_get`: expected an object, got an array"},
      {"thing_create", "{}", "invalid argument `input` for command `thing_create`: missing key"},
      {"thing_create", R"({"input":"x"})",
       "invalid argument `input` for command `thing_create`: expected an object, got a string"},
      {"thing_create", R"({"input":{"rows":[]}})",
       "invalid argument `input` for command `thing_create`: field `name`: missing key"},
      {"thing_create", R"({"input":{"name":1,"rows":[]}})",
       "invalid argument `input` for command `thing_create`: field `name`: expected a string, got "
       "an integer"},
      {"thing_create", R"({"input":{"name":"n","description":3,"rows":[]}})",
       "invalid argument `input` for command `thing_create`: field `description`: expected a "
       "string, got an integer"},
      {"thing_create", R"({"input":{"name":"n","rows":{}}})",
       "invalid argument `input` for command `thing_create`: field `rows`: expected an array, got "
       "an object"},
      {"Thing_get", R"({"id":"x"})", "unknown command `Thing_get`"},
      {"thing_get ", R"({"id":"x"})", "unknown command `thing_get `"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    ASSERT_FALSE(reply.ok()) << c.args;
    EXPECT_EQ(reply.message(), c.error);
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(RegistryTest, OptionalFieldsAndExtraKeys) {
  // Extra top-level keys are ignored.
  EXPECT_EQ(write_json(call("thing_get", R"({"id":"a","extra":[1]})").value()), R"("a")");
  // Unknown keys inside the record are ignored too. A null description counts as absent, while an
  // empty string counts as present.
  const char* accepted[][2] = {
      {R"({"input":{"name":"n","rows":[],"other":1}})", "false"},
      {R"({"input":{"name":"n","description":null,"rows":[]}})", "false"},
      {R"({"input":{"name":"","description":"","rows":[]}})", "true"},
  };
  for (const auto& [args, has] : accepted) {
    auto reply = call("thing_create", args);
    ASSERT_TRUE(reply.ok()) << args << reply.message();
    EXPECT_EQ(write_json(reply->at("hasDescription")), has);
  }
}

// The throw becomes an Internal error naming the command. Afterwards db_health meets the poisoned
// store lock, while the sockets lock still opens.
TEST_F(RegistryTest, ExceptionIsCaughtAndPoisonsTheLockItHeld) {
  auto reply = call("thing_explode", "{}");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.kind(), ErrorKind::Internal);
  EXPECT_EQ(reply.message(), "command `thing_explode` failed: boom");
  auto health = app.call("db_health");
  ASSERT_FALSE(health.ok());
  EXPECT_EQ(health.message(), "poisoned lock: another task failed inside");
  // Other state objects are untouched.
  EXPECT_TRUE(app.context().sockets.lock().ok());
}

TEST_F(RegistryTest, AWriteLandsWholeOrNotAtAll) {
  auto failed = call("thing_write_then", R"({"id":"fail"})");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "refused");
  EXPECT_EQ(lines_named_rolled(), 0);
}

TEST_F(RegistryTest, AWriteThatSucceedsIsCommitted) {
  ASSERT_TRUE(call("thing_write_then", R"({"id":"ok"})").ok());
  EXPECT_EQ(lines_named_rolled(), 1);
}

TEST_F(RegistryTest, APhasedCommandMayWriteOnlyWhenRegisteredAsWriting) {
  auto reply = call("thing_phased_read", "{}");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.kind(), ErrorKind::Internal);
  EXPECT_EQ(reply.message(), "command `thing_phased_read` is not registered as writing");
}

// Thirty calls submitted from one thread must run in submission order, never two bodies at once.
// Any overlap would push max_concurrent to 2.
TEST_F(RegistryTest, WorkerRunsCallsOneAtATimeInArrivalOrder) {
  std::vector<std::string> order;
  std::atomic<int> concurrent{0}, max_concurrent{0};
  registry.add(
      command<IdArg>("slow", Access::None, [&](Call&, const IdArg& a) -> Result<json::value> {
        max_concurrent = std::max(max_concurrent.load(), ++concurrent);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        order.push_back(a.id);
        --concurrent;
        return json::value(nullptr);
      }));
  std::promise<void> all_done;
  {
    CommandWorker worker(registry, app.context());
    for (int i = 0; i < 30; ++i) {
      worker.submit("slow", json::object{{"id", std::to_string(i)}}, [&, i](Result<json::value>) {
        if (i == 29) all_done.set_value();
      });
    }
    // Waits for the last call's callback before leaving the block, which destroys the worker
    // before order is read.
    all_done.get_future().wait();
  }
  ASSERT_EQ(order.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], std::to_string(i));
  EXPECT_EQ(max_concurrent.load(), 1);
}

// A network command that never returns must not hold up local commands, nor the store.
TEST_F(RegistryTest, ALocalCommandOvertakesAStuckNetworkCommand) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Blocks until release is set. On the network lane it must not hold up the local lane.
  registry.add(command<NoArgs>("stuck_remote", Access::Phased,
                               [released](Call&, const NoArgs&) -> Result<json::value> {
                                 released.wait();
                                 return json::value("remote");
                               },
                               {.lane = Lane::Network}));
  // Copies the real db_health into this registry, or adds an empty Command if none is found.
  registry.add(all_commands().find("db_health") ? *all_commands().find("db_health") : Command{});
  std::promise<std::string> local_done, remote_done;
  {
    CommandWorker worker(registry, app.context());
    worker.submit("stuck_remote", json::object(),
                  [&](Result<json::value> r) { remote_done.set_value(write_json(r.value())); });
    worker.submit("db_health", json::object(), [&](Result<json::value> r) {
      local_done.set_value(r.ok() ? "ok" : r.message());
    });
    auto local = local_done.get_future();
    // The ten-second bound keeps the test from hanging. db_health finishing while stuck_remote is
    // still blocked shows the lanes run apart.
    ASSERT_EQ(local.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(local.get(), "ok");
    // Released before the worker is destroyed, so the stuck call finishes and its callback fires.
    release.set_value();
    EXPECT_EQ(remote_done.get_future().get(), R"("remote")");
  }
}

// Each record field becomes a typed entry, with optional ones marked, and Input wraps the record
// under the input key. writes and lane come from the options and default to false and local, but
// Access::Write alone gives writes true.
TEST_F(RegistryTest, ManifestDescribesEveryArgumentFromItsRecord) {
  registry.add(command<IdArg>("thing_remote", Access::Phased,
                              [](Call&, const IdArg&) -> Result<json::value> { return nullptr; },
                              {.writes = Writes::Yes, .lane = Lane::Network}));
  const auto manifest = registry.manifest();
  const auto& commands = manifest.at("commands").as_object();
  EXPECT_EQ(write_json(commands.at("thing_create")),
            R"({"args":{"input":{"fields":{"description":{"optional":true,"type":"string"},)"
            R"("name":{"type":"string"},"rows":{"type":"array"}},"type":"object"}},)"
            R"("lane":"local","writes":false})");
  EXPECT_EQ(write_json(commands.at("thing_remote")),
            R"({"args":{"id":{"type":"string"}},"lane":"network","writes":true})");
  EXPECT_EQ(write_json(commands.at("thing_write_then").at("writes")), "true");
}

TEST(CommandManifest, CoversEveryCommandAndMatchesTheInterfaceCopy) {
  const auto manifest = all_commands().manifest();
  // Adding or removing a real command changes this count and calls for a new interface copy.
  EXPECT_EQ(manifest.at("commands").as_object().size(), 89u);
  // The interface's bridge types are generated from this copy; it must not drift.
  const auto copy =
      std::filesystem::path(NEMBREL_SOURCE_DIR) / "ui/src/shell/command-manifest.json";
  auto text = platform::read_file(copy.string());
  ASSERT_TRUE(text.ok()) << copy << ": " << text.message();
  // Both sides go through write_json, so only content differences count, not the formatting of the
  // file.
  EXPECT_EQ(write_json(parse_json(*text).value()), write_json(manifest))
      << "regenerate with: ./build/nembrel call --list > ui/src/shell/command-manifest.json";
}

// A wrong value of the right key's neighbour kind, for each kind a shape can name.
json::value wrong_value(std::string_view type) {
  // Each type gets a value of another kind: an integer for a string, a string for an integer, an
  // object for an array, and an array for anything else.
  if (type == "string") return 5;
  if (type == "integer") return "5";
  if (type == "array") return json::object();
  return json::array();  // object, boolean
}

// Whatever a caller sends, every real command refuses a malformed call as invalid input before
// it touches anything (no dialog, no server, no store), and the store stays usable.
TEST(CommandInputs, EveryCommandRefusesMalformedArgumentsBeforeRunning) {
  testing::TestApp app;
  const auto manifest = all_commands().manifest();
  int refused = 0;
  for (const auto& [name, entry] : manifest.at("commands").as_object()) {
    const auto& shapes = entry.at("args").as_object();
    std::vector<json::object> bad;
    for (const auto& [key, shape] : shapes) {
      const auto& s = shape.as_object();
      // Optional keys and keys typed any accept anything, so there is no wrong value to send for
      // them.
      if (s.contains("optional") || s.at("type") == "any") continue;
      json::object missing;
      for (const auto& [other, _] : shapes) {
        // Every other key is filled with an empty object, so only this key is missing.
        if (other != key) missing[other] = json::object();
      }
      bad.push_back(missing);
      bad.push_back(json::object{{key, wrong_value(s.at("type").as_string())}});
      // A record holding one wrong-typed field, which also leaves every other required field out.
      if (const auto* fields = s.if_contains("fields")) {
        // The record present but each required field left out or of the wrong kind.
        for (const auto& [field_key, field_shape] : fields->as_object()) {
          const auto& f = field_shape.as_object();
          if (f.contains("optional") || f.at("type") == "any") continue;
          json::object record;
          record[field_key] = wrong_value(f.at("type").as_string());
          bad.push_back(json::object{{key, record}});
        }
      }
    }
    for (const auto& args : bad) {
      auto reply = app.call(name, json::value(args));
      ASSERT_FALSE(reply.ok()) << name << " " << write_json(args);
      EXPECT_EQ(reply.kind(), ErrorKind::InvalidInput) << name << ": " << reply.message();
      ++refused;
    }
  }
  // Makes sure the loop actually tested something, so a manifest with no required keys cannot pass
  // unchecked.
  EXPECT_GT(refused, 0);
  // No command opened a dialog before refusing its input.
  EXPECT_TRUE(app.host().dialogs().empty());
  EXPECT_TRUE(app.call("db_health").ok());
}

// Every failure carries the kind a caller decides by (a network failure may be retried, bad
// input points at a field, a missing record refreshes the view): real commands, real causes.
TEST(CommandFailures, CarryTheKindOfTheirCause) {
  testing::TestApp app;
  const auto script = app.data_dir() / "script.py";
  ASSERT_TRUE(platform::write_file(script.string(), "print(1)\n").ok());
  // A connection whose token the credential store does not hold.
  ASSERT_TRUE(db::execute(app.connection(),
                          "INSERT INTO server_connection (id, name, url, username, "
                          "token_encrypted, created_at) VALUES ('c1', 'n', 'http://127.0.0.1:1', "
                          "'u', x'00', 'now')")
                  .ok());
  struct Case {
    const char* command;
    std::string args;
    ErrorKind kind;
  };
  // Port 70000 is above the 65535 ceiling of a TCP port. A directory given as a file to read gives
  // File, a missing file gives NotFound, and the stored connection without a held token gives
  // Credentials.
  const Case cases[] = {
      {"no_such_command", "{}", ErrorKind::NotFound},
      {"db_health", "[]", ErrorKind::InvalidInput},
      {"project_get", "{}", ErrorKind::InvalidInput},
      {"server_start", R"({"input":{"port":70000,"dataDir":"/tmp"}})", ErrorKind::InvalidInput},
      {"settings_set", R"({"key":"","value":"v"})", ErrorKind::InvalidInput},
      {"dataset_upload_cancel", R"({"id":"00000000-0000-0000-0000-000000000000"})",
       ErrorKind::InvalidInput},
      {"code_stop_run", R"({"runId":"r"})", ErrorKind::NotFound},
      {"code_read_file", R"({"filePath":")" + (app.data_dir() / "missing.py").string() + R"("})",
       ErrorKind::NotFound},
      {"code_read_file", R"({"filePath":")" + app.data_dir().string() + R"("})", ErrorKind::File},
      {"code_run",
       R"({"input":{"filePath":")" + script.string() +
           R"(","interpreterPath":"/no/such/interpreter"}})",
       ErrorKind::Process},
      {"connections_login",
       R"({"input":{"name":"n","url":"http://127.0.0.1:1","username":"u","password":"p"}})",
       ErrorKind::Network},
      {"connections_remote_projects", R"({"connectionId":"c1"})", ErrorKind::Credentials},
  };
  for (const auto& c : cases) {
    auto reply = app.call(c.command, c.args);
    ASSERT_FALSE(reply.ok()) << c.command << " " << c.args;
    // Compares kind names rather than enum values, so a mismatch prints readable kinds.
    EXPECT_EQ(error_kind_name(reply.kind()), error_kind_name(c.kind))
        << c.command << " " << c.args << ": " << reply.message();
  }
}

TEST(HealthCommand, ReportsMigrationsOnAFreshStore) {
  testing::TestApp app;
  // A fresh store reports seven migrations applied.
  EXPECT_EQ(write_json(app.ok("db_health")), R"({"migrationsApplied":7,"ok":true})");
}

}  // namespace
}  // namespace nembrel::commands
