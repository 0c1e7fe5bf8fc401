// Runs the real nembrel binary, as scripts and operators do.
#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.h"

namespace nembrel::testing {
namespace {

// Each test gets its own temporary directory for data and configuration, plus the file keyring, so
// no two runs share a store or a key.
class StdioHostTest : public ::testing::Test {
 protected:
  ProcessResult nembrel(std::vector<std::string> args, const std::string& input = "",
                        std::map<std::string, std::string> extra = {}) {
    args.insert(args.begin(), nembrel_binary());
    std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (dir.path() / "data").string()},
                                              {"XDG_CONFIG_HOME", (dir.path() / "cfg").string()},
                                              {"NEMBREL_KEYRING", "file"}};
    // Entries in extra replace base entries of the same name, as the startup test does for
    // XDG_DATA_HOME and the keyring test does for NEMBREL_KEYRING.
    for (auto& [k, v] : extra) env[k] = v;
    return run_process(args, env, input);
  }
  TempDir dir;
};

TEST_F(StdioHostTest, CallRepliesWithOneCompactLine) {
  // The reply is the result alone, as one line of compact JSON, and nothing is written to stderr.
  auto r = nembrel({"call", "db_health"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"migrationsApplied\":7,\"ok\":true}\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(StdioHostTest, CallFailuresExitOneWithTheTextOnStderr) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"call", "no_such_command"}, "unknown command `no_such_command`\n"},
      {{"call", "db_health", "{oops"}, "invalid ARGS_JSON: syntax error\n"},
  };
  for (const auto& c : cases) {
    auto r = nembrel(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the expected text, without its final newline, is compared with the start of stderr, so
    // the message may carry more detail after it, for example after `syntax error`.
    EXPECT_EQ(r.err.substr(0, c.err.size() - 1), c.err.substr(0, c.err.size() - 1)) << r.err;
  }
}

TEST_F(StdioHostTest, StartupFailureExits101AndServesNothing) {
  // A plain file sits where the data directory should go, so the store cannot be created beneath
  // it and the queued request gets no answer.
  std::ofstream(dir.path() / "file") << "x";
  auto r = nembrel({"stdio"}, "{\"id\":1,\"cmd\":\"db_health\"}\n",
                   {{"XDG_DATA_HOME", (dir.path() / "file").string()}});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("error while running nembrel: ", 0), 0u) << r.err;
}

// A lost key is reported as such, and no new key is minted that could never open the data.
TEST_F(StdioHostTest, LostKeyFailsWithoutMintingANewOne) {
  // The first start creates the store and its key, which the file keyring writes to the
  // credentials file under the config directory.
  ASSERT_EQ(nembrel({"call", "db_health"}).status, 0);
  const auto key_file = dir.path() / "cfg" / "com.tarvane.nembrel" / "credentials.json";
  std::filesystem::remove(key_file);
  auto r = nembrel({"call", "db_health"});
  EXPECT_EQ(r.status, 101);
  EXPECT_TRUE(r.err.starts_with("error while running nembrel: Il database ")) << r.err;
  EXPECT_NE(r.err.find("Nessuna nuova chiave"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(key_file));
}

TEST_F(StdioHostTest, StdioAnswersEachLineAndGoesOnAfterBadOnes) {
  const std::string input =
      "{\"id\":1,\"cmd\":\"db_health\"}\n"
      "not json\n"
      "{\"id\":\"two\",\"cmd\":\"nope\",\"args\":{}}\n"
      "{\"id\":3}\n"
      "{\"dialogAnswer\":\"unknown\",\"path\":null}\n"
      "{\"id\":[4],\"cmd\":\"db_health\",\"args\":{}}\n";
  auto r = nembrel({"stdio"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The replies are sorted before the comparison, so the check does not depend on the order they
  // were written in.
  std::sort(lines.begin(), lines.end());
  // Every bad line still gets an answer. Unparsable text gets id null, a line without cmd keeps
  // its id 3, and an answer for a dialog that is not open is not-found. An id of any JSON type,
  // even an array, is echoed back unchanged.
  const std::vector<std::string> expected = {
      R"({"error":"malformed line: `cmd` must be a string","id":3,"kind":"invalid-input","ok":false})",
      R"({"error":"malformed line: expected one JSON object","id":null,"kind":"invalid-input","ok":false})",
      R"({"error":"no open dialog with that id","id":null,"kind":"not-found","ok":false})",
      R"({"error":"unknown command `nope`","id":"two","kind":"not-found","ok":false})",
      R"({"id":1,"ok":true,"result":{"migrationsApplied":7,"ok":true}})",
      R"({"id":[4],"ok":true,"result":{"migrationsApplied":7,"ok":true}})",
  };
  EXPECT_EQ(lines, expected);
}

// The real Secret Service inside the test command's D-Bus session: the key is created in the
// keyring on the first start and read back on the next.
TEST_F(StdioHostTest, RealSecretServiceKeepsTheKeyAcrossStarts) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
  std::map<std::string, std::string> keyring = {{"NEMBREL_KEYRING", "secret-service"}};
  auto first = nembrel({"call", "db_health"}, "", keyring);
  ASSERT_EQ(first.status, 0) << first.err;
  auto second = nembrel({"call", "db_health"}, "", keyring);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "{\"migrationsApplied\":7,\"ok\":true}\n");
  // With the Secret Service the key is never written to a file, so the config directory is never
  // created.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "cfg" / "com.tarvane.nembrel"));
}

}  // namespace
}  // namespace nembrel::testing

namespace nembrel::testing {
namespace {

// Nobody can answer a dialog under `call`, or after stdin has ended: both count as cancelled
// and the command still replies.
TEST_F(StdioHostTest, UnanswerableDialogsCountAsCancelled) {
  // Under `call` the folder picker has no one to ask, so it replies null and exits with status
  // zero.
  auto call = nembrel({"call", "code_pick_folder"});
  EXPECT_EQ(call.status, 0) << call.err;
  EXPECT_EQ(call.out, "null\n");

  // After one request the input ends, so the dialog is cancelled and the reply still arrives
  // before the process exits.
  auto stdio = nembrel({"stdio"}, "{\"id\":1,\"cmd\":\"code_pick_folder\",\"args\":{}}\n");
  EXPECT_EQ(stdio.status, 0);
  EXPECT_NE(stdio.out.find(R"({"id":1,"ok":true,"result":null})"), std::string::npos) << stdio.out;
}

}  // namespace
}  // namespace nembrel::testing
