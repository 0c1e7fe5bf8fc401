// The local server launcher with the real server entry: credentials on the first start, none
// on the second, stop; the folder picker; a launch that cannot find node.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "nembrel_lib/remote/remote.h"
#include "remote/collab_server.h"
#include "support/test_support.h"

namespace nembrel::commands {
namespace {

using testing::TempDir;
using testing::TestApp;

// Sets an environment variable for the object's lifetime, then restores the earlier value or
// unsets the variable if it had none. name_ keeps the caller's pointer, so the string it points to
// must outlive the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into old_ before setenv runs, because the pointer getenv returned
    // may not stay valid once the environment changes.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { old_ ? (void)::setenv(name_, old_->c_str(), 1) : (void)::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Builds the server_start arguments in the shape {"input":{"port":..., "dataDir":...}} that every
// launch in this file uses.
json::value start_args(int port, const std::string& dir) {
  return json::object{{"input", json::object{{"port", port}, {"dataDir", dir}}}};
}

TEST(ServerSetup, FirstStartGivesCredentialsSecondDoesNotStopEndsIt) {
  // Points the launcher at the built server entry under dist-server in the repository root, so
  // this test needs that build to be present.
  ScopedEnv entry("NEMBREL_SERVER_ENTRY",
                  (testing::repo_root() / "dist-server" / "index.js").string());
  TestApp app;
  TempDir dir;
  // The data folder sits three levels below a fresh temp folder and does not exist yet, so the
  // first start must create it and its parents.
  std::string data = (dir.path() / "not" / "yet" / "there").string();
  int port = testing::free_port();
  std::string url = "http://127.0.0.1:" + std::to_string(port);

  auto first = app.ok("server_start", start_args(port, data));
  // Declared right after the first start succeeds, so the server is stopped when the test leaves
  // scope even if a later ASSERT returns early. The stop's result is ignored.
  struct StopAtEnd {
    TestApp& app;
    ~StopAtEnd() { (void)app.call("server_stop"); }
  } stop_at_end{app};
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first.as_object().at("port"), port);
  EXPECT_EQ(first.as_object().at("dataDir"), json::value(data));
  const auto& credentials = first.as_object().at("credentials");
  // On failure the whole reply is printed to help locate the missing credentials.
  ASSERT_TRUE(credentials.is_object()) << write_json(first);
  std::string user(credentials.as_object().at("username").as_string());
  std::string password(credentials.as_object().at("password").as_string());
  EXPECT_TRUE(remote::remote_login(url, user, password).ok());  // it listens on NEMBREL_PORT

  // A second start on the same port and folder answers null credentials, because the folder was
  // already set up by the first start.
  auto second = app.ok("server_start", start_args(port, data));
  EXPECT_TRUE(second.as_object().at("credentials").is_null());
  // Polls up to 50 times at 100 ms, about five seconds, because the restarted server may not
  // accept logins straight away.
  bool up = false;
  for (int i = 0; i < 50 && !up; ++i) {
    up = remote::remote_login(url, user, password).ok();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(up) << "the restarted server does not answer";
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(data) / "server.log"));

  // Both stops answer ok: stopping with no server running is not an error. Between them, login
  // must fail, which shows the first stop really ended the server.
  EXPECT_EQ(app.ok("server_stop"), (json::object{{"ok", true}}));
  EXPECT_FALSE(remote::remote_login(url, user, password).ok());
  EXPECT_EQ(app.ok("server_stop"), (json::object{{"ok", true}}));
}

TEST(ServerSetup, LaunchFailureAndBadFolder) {
  TestApp app;
  TempDir dir;
  {
    // PATH points at a folder that does not exist, so node cannot be found. PATH is restored when
    // the block ends, so the calls below see the real PATH.
    ScopedEnv path("PATH", (dir.path() / "empty-bin").string());
    auto r =
        app.call("server_start", start_args(testing::free_port(), (dir.path() / "d").string()));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.message().starts_with(
        "Impossibile avviare il server (node installato? entry point valido?): "))
        << r.message();
  }
  // Creates a plain file, so a data folder below it, such as file/sub, cannot be created.
  std::ofstream(dir.path() / "file") << "x";
  auto blocked = app.call("server_start", start_args(1, (dir.path() / "file" / "sub").string()));
  EXPECT_FALSE(blocked.ok());
  // Port 70000 is above the TCP maximum of 65535, so the start fails even with a usable folder.
  auto bad_port = app.call("server_start", start_args(70000, (dir.path() / "d").string()));
  EXPECT_FALSE(bad_port.ok());
}

// A stand-in for node on PATH: the shell script `body`, run with the server's environment.
std::string fake_node(const TempDir& dir, const std::string& body) {
  // Writes an executable script named node into dir/bin. It returns a PATH with that folder first,
  // followed by /usr/bin and /bin so the commands inside the script still resolve.
  auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "node") << "#!/bin/sh\n" << body;
  std::filesystem::permissions(bin / "node", std::filesystem::perms::owner_all);
  return bin.string() + ":/usr/bin:/bin";
}

TEST(ServerSetup, ServerDyingAtStartFailsWithTheEndOfItsLog) {
  TestApp app;
  TempDir dir;
  // The script prints twelve numbered lines on stdout and one error line on stderr, then exits
  // with code 7 without ever listening.
  ScopedEnv path("PATH",
                 fake_node(dir,
                           "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo \"riga $i\"; done\n"
                           "echo 'Error: listen EADDRINUSE' >&2\nexit 7\n"));
  const auto data = dir.path() / "server";
  ::mode_t old = ::umask(0);
  // Runs the start with umask 0, so any restricted modes on the folder and log come from the
  // launcher itself. The old mask is restored right after.
  auto r = app.call("server_start", start_args(testing::free_port(), data.string()));
  ::umask(old);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(),
            "Impossibile avviare il server (node installato? entry point valido?): il server si "
            "è chiuso durante l'avvio (codice di uscita 7). Ultime righe di server.log:\n"
            "riga 4\nriga 5\nriga 6\nriga 7\nriga 8\nriga 9\nriga 10\nriga 11\nriga 12\n"
            "Error: listen EADDRINUSE");
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(data / "server.log").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ServerSetup, ServerThatEndsLaterIsReapedWithoutAStopOrRestart) {
  TestApp app;
  TempDir dir;
  const auto pid_file = dir.path() / "node.pid";
  // The script records its pid and writes a credentials file into the data folder it receives in
  // NEMBREL_DATA_DIR. It then sleeps two seconds and exits, so the start succeeds and the process
  // later ends by itself.
  ScopedEnv path("PATH", fake_node(dir, "echo $$ > '" + pid_file.string() +
                                            "'\n"
                                            "echo '{\"username\":\"a\",\"password\":\"b\"}' > "
                                            "\"$NEMBREL_DATA_DIR/admin-credentials.json\"\n"
                                            "sleep 2\n"));
  auto started =
      app.ok("server_start", start_args(testing::free_port(), (dir.path() / "server").string()));
  EXPECT_TRUE(started.as_object().at("credentials").is_object());
  std::stringstream pid_text;
  pid_text << std::ifstream(pid_file).rdbuf();
  // Linux only: the child's entry under /proc.
  const auto proc = std::filesystem::path("/proc") / std::to_string(std::stoi(pid_text.str()));
  bool gone = false;  // a zombie keeps its /proc entry until it is reaped
  // Waits up to 300 × 50 ms, 15 seconds, well past the script's 2 s sleep. The entry vanishes only
  // once the launcher reaps the child on its own, with no stop or restart.
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = !std::filesystem::exists(proc);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "the ended server was not reaped";
  EXPECT_EQ(app.ok("server_stop"), (json::object{{"ok", true}}));
}

TEST(ServerSetup, PickFolderOpensInDocuments) {
  TestApp app;
  // Only one answer is queued, so the second pick finds none and answers null, as a cancelled
  // dialog would.
  app.host().queue_dialog_answer("/chosen/folder");
  EXPECT_EQ(app.ok("server_pick_folder"), "/chosen/folder");
  EXPECT_TRUE(app.ok("server_pick_folder").is_null());  // cancelled
  auto dialogs = app.host().dialogs();
  // Both calls opened a folder dialog recorded by the test host, and the first dialog started in a
  // Documents folder.
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].kind, host::DialogKind::OpenFolder);
  EXPECT_TRUE(dialogs[0].start_dir.ends_with("/Documents"));
}

}  // namespace
}  // namespace nembrel::commands
