#include "nembrel_lib/commands/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "nembrel_lib/commands/worker.h"
#include "support/test_support.h"

namespace nembrel::commands {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    registry.add({"thing_get", {{"id"}}, [this](AppContext&, const Args& a) -> Result<json::value> {
                    ++runs;
                    return json::value(a.text("id"));
                  }});
    registry.add(
        {"thing_create",
         {{"input",
           Kind::Object,
           {{"name", Kind::Text}, {"description", Kind::OptionalText}, {"rows", Kind::Array}}}},
         [this](AppContext&, const Args& a) -> Result<json::value> {
           ++runs;
           auto in = a.input();
           return json::object{{"name", in.text("name")},
                               {"hasDescription", in.optional_text("description").has_value()}};
         }});
    registry.add({"thing_explode", {}, [](AppContext& ctx, const Args&) -> Result<json::value> {
                    auto db = NEMBREL_TRY(ctx.db.lock());
                    throw std::runtime_error("boom");
                  }});
  }
  Result<json::value> call(std::string_view name, std::string_view args) {
    return dispatch(registry, app.context(), name, parse_json(args).value());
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
  EXPECT_EQ(write_json(call("thing_get", R"({"id":"a","extra":[1]})").value()), R"("a")");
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

TEST_F(RegistryTest, ExceptionIsCaughtAndPoisonsTheLockItHeld) {
  auto reply = call("thing_explode", "{}");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.message(), "command `thing_explode` failed: boom");
  auto health = app.call("db_health");
  ASSERT_FALSE(health.ok());
  EXPECT_EQ(health.message(), "poisoned lock: another task failed inside");
  // Other state objects are untouched.
  EXPECT_TRUE(app.context().sockets.lock().ok());
}

TEST_F(RegistryTest, WorkerRunsCallsOneAtATimeInArrivalOrder) {
  std::vector<std::string> order;
  std::atomic<int> concurrent{0}, max_concurrent{0};
  registry.add({"slow", {{"id"}}, [&](AppContext&, const Args& a) -> Result<json::value> {
                  max_concurrent = std::max(max_concurrent.load(), ++concurrent);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  order.push_back(a.text("id"));
                  --concurrent;
                  return json::value(nullptr);
                }});
  std::promise<void> all_done;
  {
    CommandWorker worker(registry, app.context());
    for (int i = 0; i < 30; ++i) {
      worker.submit("slow", json::object{{"id", std::to_string(i)}}, [&, i](Result<json::value>) {
        if (i == 29) all_done.set_value();
      });
    }
    all_done.get_future().wait();
  }
  ASSERT_EQ(order.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], std::to_string(i));
  EXPECT_EQ(max_concurrent.load(), 1);
}

TEST(HealthCommand, ReportsMigrationsOnAFreshStore) {
  testing::TestApp app;
  EXPECT_EQ(write_json(app.ok("db_health")), R"({"migrationsApplied":4,"ok":true})");
}

}  // namespace
}  // namespace nembrel::commands
