/*
 * Tests settings_set and settings_get, which keep a flat map of string keys to string values as
 * compact JSON in settings.json under the host's app data folder. The tests cover a file with
 * owner-only access, limits on key length, value length and entry count, and how a hand-edited
 * file is read. The last test checks that code_open_folder lists an existing absolute folder and
 * answers null for any other path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "nembrel_lib/util/json.h"
#include "support/test_support.h"

namespace nembrel::commands {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  testing::TestApp app;
  // value() on the optional throws if the host has no app data folder.
  fs::path file() { return app.host().app_data_dir().value() / "settings.json"; }
};

// The window and browser mode each start a process of their own on the same data folder: what
// one stores is in the file the other reads.
TEST_F(SettingsTest, KeepsTextsInAPrivateFileThatAnotherProcessReads) {
  // With no settings file yet, the map reads as empty.
  EXPECT_EQ(app.ok("settings_get"), json::value(json::object()));
  app.ok("settings_set", json::object{{"key", "nembrel-theme"}, {"value", "dark"}});
  auto all = app.ok("settings_set", json::object{{"key", "nembrel-onboarded"}, {"value", "true"}});
  // The set answers the whole map after the change, with keys in sorted order, not insertion
  // order.
  EXPECT_EQ(write_json(all), R"({"nembrel-onboarded":"true","nembrel-theme":"dark"})");

  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // Only read and write for the owner, 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::ifstream in(file());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, write_json(all));
  EXPECT_EQ(app.ok("settings_get"), all);

  // Null removes a key.
  EXPECT_EQ(write_json(app.ok("settings_set", json::object{{"key", "nembrel-theme"}})),
            R"({"nembrel-onboarded":"true"})");
}

TEST_F(SettingsTest, RefusesUnboundedInputAndSurvivesAHandEditedFile) {
  struct Case {
    json::object args;
    bool ok;
  };
  // Empty keys, 201-character keys, keys containing a newline and 4097-character values are
  // refused. A key with a colon and a path value is accepted.
  const Case cases[] = {
      {{{"key", ""}, {"value", "x"}}, false},
      {{{"key", std::string(201, 'k')}, {"value", "x"}}, false},
      {{{"key", "a\nb"}, {"value", "x"}}, false},
      {{{"key", "k"}, {"value", std::string(4097, 'v')}}, false},
      {{{"key", "nembrel-script-folder:e1"}, {"value", "/home/u/script"}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.call("settings_set", c.args).ok(), c.ok) << write_json(c.args);
  }
  // The accepted case left one entry, so these 255 bring the map to 256. A new key is then
  // refused, but overwriting an existing key still passes.
  for (int i = 0; i < 255; ++i) {
    ASSERT_TRUE(
        app.call("settings_set", json::object{{"key", "k" + std::to_string(i)}, {"value", "v"}})
            .ok());
  }
  EXPECT_FALSE(
      app.call("settings_set", json::object{{"key", "one-too-many"}, {"value", "v"}}).ok());
  EXPECT_TRUE(app.call("settings_set", json::object{{"key", "k0"}, {"value", "w"}}).ok());

  // The first text lacks its closing brace and reads as an empty map instead of an error. In a
  // valid file, only the entries whose values are strings are kept.
  std::ofstream(file()) << R"({"nembrel-theme":"light","n":3,"o":{"x":1})";
  EXPECT_EQ(app.ok("settings_get"), json::value(json::object()));
  std::ofstream(file()) << R"({"nembrel-theme":"light","n":3})";
  EXPECT_EQ(write_json(app.ok("settings_get")), R"({"nembrel-theme":"light"})");
}

TEST(CodeOpenFolder, ListsAnAbsoluteFolderAgainAndAnswersNullForOneGone) {
  testing::TestApp app;
  const auto dir = app.data_dir() / "script";
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "a.py") << "print(1)\n";
  auto listed = app.ok("code_open_folder", json::object{{"folderPath", dir.string()}});
  EXPECT_EQ(listed.at("path").as_string(), dir.string());
  // The folder holds a.py and sub, so the tree has two top-level entries.
  EXPECT_EQ(listed.at("tree").as_array().size(), 2u);
  // A missing path, a file and a relative name each answer null, not an error.
  for (const std::string& gone :
       {(dir / "missing").string(), (dir / "a.py").string(), std::string("script")}) {
    EXPECT_TRUE(app.ok("code_open_folder", json::object{{"folderPath", gone}}).is_null()) << gone;
  }
}

}  // namespace
}  // namespace nembrel::commands
