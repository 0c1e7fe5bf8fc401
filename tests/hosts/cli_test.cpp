// The command line as a user meets it: help, version, usage errors, ARGS from standard input.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "support/test_support.h"

namespace nembrel::testing {
namespace {

class CliTest : public ::testing::Test {
 protected:
  ProcessResult nembrel(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), nembrel_binary());
    // No display: a test that wrongly fell through to the window must not open one.
    return run_process(args, environment(), input);
  }
  std::map<std::string, std::string> environment() const {
    return {{"XDG_DATA_HOME", (dir.path() / "data").string()},
            {"XDG_CONFIG_HOME", (dir.path() / "cfg").string()},
            {"NEMBREL_KEYRING", "file"},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }
  TempDir dir;
};

TEST_F(CliTest, HelpNamesSubcommandsEnvironmentAndWhereDataLives) {
  for (const char* flag : {"--help", "-h"}) {
    auto r = nembrel({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* needle :
         {"nembrel [window]", "nembrel serve [--port N]", "nembrel call COMMAND", "call --list",
          "nembrel stdio", "NEMBREL_KEYRING", "NEMBREL_SERVER_ENTRY", "XDG_DATA_HOME",
          "com.tarvane.nembrel/", "nembrel.sqlite", "db-key"}) {
      EXPECT_NE(r.out.find(needle), std::string::npos) << flag << " lacks " << needle;
    }
  }
}

TEST_F(CliTest, VersionIsOneLine) {
  auto r = nembrel({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("nembrel [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
}

TEST_F(CliTest, UsageErrorsExitTwoWithAShortUsageAndTouchNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"bogus"},
      {"--bogus"},
      {"-x"},
      {"serve", "--port", "70000"},
      {"serve", "--verbose"},
      {"call"},
      {"call", "--nope"},
      {"call", "db_health", "{}", "extra"},
      {"call", "--list", "x"},
      {"stdio", "x"},
      {"window", "x"},
  };
  for (const auto& args : cases) {
    auto r = nembrel(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err.rfind("nembrel: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("usage: nembrel"), std::string::npos) << r.err;
    EXPECT_LT(std::count(r.err.begin(), r.err.end(), '\n'), 10) << "a short usage, not the help";
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data")) << "no store opened for a usage error";
}

TEST_F(CliTest, DashReadsTheArgumentsFromStandardInput) {
  auto created = nembrel({"call", "research_line_create", "-"},
                         R"({"input": {"name": "Linea da stdin\n con a capo"}})");
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_NE(created.out.find(R"("name":"Linea da stdin\n con a capo")"), std::string::npos)
      << created.out;

  auto listed = nembrel({"call", "research_line_list", "-"}, "");
  EXPECT_EQ(listed.status, 1) << "empty input is not a JSON object";
  EXPECT_NE(listed.err.find("invalid ARGS_JSON"), std::string::npos) << listed.err;

  listed = nembrel({"call", "research_line_list", "-"}, "{}\n");
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("Linea da stdin"), std::string::npos) << listed.out;
}

// A script run belongs to the process that watches it: `call code_run` stays until the run is
// recorded and answers with its outcome, so no later start finds it unfinished.
TEST_F(CliTest, CallCodeRunWaitsForTheRunAndReportsItsOutcome) {
  struct Case {
    const char* script;
    int exit_status;
    const char* status;
  };
  const Case cases[] = {{"echo fatto > out.txt\n", 0, "completato"},
                        {"echo rotto > out.txt; exit 3\n", 1, "errore"}};
  for (const auto& c : cases) {
    const auto script = dir.path() / "script.sh";
    std::ofstream(script) << c.script;
    auto run = nembrel(
        {"call", "code_run",
         R"({"input":{"filePath":")" + script.string() + R"(","interpreterPath":"/bin/sh"}})"});
    EXPECT_EQ(run.status, c.exit_status) << run.err;
    EXPECT_NE(run.out.find(std::string(R"("status":")") + c.status + '"'), std::string::npos)
        << run.out;
    std::smatch id;
    ASSERT_TRUE(std::regex_search(run.out, id, std::regex(R"re("runId":"([0-9a-f-]+)")re")))
        << run.out;

    // The next start of the program finds the run recorded, not cut short.
    auto listed = nembrel({"call", "code_list_runs"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::regex row("\\{[^{}]*\"id\":\"" + id[1].str() + "\"[^{}]*\\}");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(listed.out, found, row)) << listed.out;
    EXPECT_NE(found.str().find(std::string(R"("status":")") + c.status + '"'), std::string::npos)
        << found.str();
  }
}

// True while `pid` names a process that has not ended (a zombie has).
bool alive(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// Ctrl-C in the terminal reaches `call`, not the script (it has a process group of its own):
// `call` must stop the run as "Interrompi" does and wait for it to be recorded, never leave the
// script running on its own.
TEST_F(CliTest, CtrlCDuringCallCodeRunStopsTheRun) {
  const auto script = dir.path() / "lungo.sh";
  const auto pid_file = dir.path() / "sleep.pid";
  std::ofstream(script) << "sleep 60 &\necho $! > " << pid_file.string() << "\nwait\n";
  BackgroundProcess call(
      {nembrel_binary(), "call", "code_run",
       R"({"input":{"filePath":")" + script.string() + R"(","interpreterPath":"/bin/sh"}})"},
      environment());
  std::string sleeper;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (sleeper.empty() && std::chrono::steady_clock::now() < deadline) {
    std::ifstream(pid_file) >> sleeper;
    if (sleeper.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(sleeper.empty()) << "the script never started";
  ASSERT_TRUE(alive(sleeper));

  ASSERT_EQ(::kill(call.pid(), SIGINT), 0);
  const auto reply = call.read_line(std::chrono::seconds(15));
  ASSERT_TRUE(reply.has_value()) << "no reply after the interrupt";
  EXPECT_NE(reply->find(R"("status":"errore")"), std::string::npos) << *reply;
  EXPECT_EQ(call.wait(std::chrono::seconds(10)), 130);
  EXPECT_FALSE(alive(sleeper)) << "the script's child outlived the interrupt";

  // Recorded as stopped, not left "in_corso" for the next start to find.
  auto listed = nembrel({"call", "code_list_runs"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(R"("status":"errore")"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("in_corso"), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace nembrel::testing
