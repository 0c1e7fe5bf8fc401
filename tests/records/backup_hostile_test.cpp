// Crafted backup containers and odd files chosen for import: each is refused with its text
// before it can fill the disk or the memory, and leaves the store as it was; the type and
// search text of an imported attachment come from its content. An export reads its records
// and its attachments at one moment, and writes no file others could read.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "nembrel_lib/commands/attachments/messages.h"
#include "nembrel_lib/util/messages.h"
#include "records/records_fixture.h"

namespace nembrel::testing {
namespace {

namespace fs = std::filesystem;

// Each test starts from one project named "Fisica" with one experiment, so a refused import can be
// checked against row counts taken before it.
class BackupHostileTest : public RecordsTest {
 protected:
  void SetUp() override {
    proj = project("Fisica");
    exp = experiment(proj, "Pendolo");
  }
  // The fixtures of make_hostile_backups.py, made once per test in its own folder.
  fs::path fixture(const std::string& name) {
    // The generator script runs only on the first call in a test and writes every fixture into the
    // test's temporary folder. Later calls just build the path from the name plus ".nembrel".
    if (!made) {
      auto result = run_process({"/usr/bin/python3",
                                 NEMBREL_SOURCE_DIR "/tests/fixtures/make_hostile_backups.py",
                                 dir.path().string()});
      // The check is non-fatal, so the path is still returned after a failed script, and the
      // import that follows fails on the missing file.
      EXPECT_EQ(result.status, 0) << result.err;
      // This is set even when the script failed, so the script is not run a second time in the
      // same test.
      made = true;
    }
    return dir.path() / (name + ".nembrel");
  }
  Result<json::value> import_path(const fs::path& path) {
    // The import command takes its file from the host's open dialog. The answer is queued before
    // the call, and the command input stays empty.
    app.host().queue_dialog_answer(path.string());
    return app.call("backup_import_project", json::object{});
  }
  int64_t stored() {
    // Gives one total over the project, attachment, attachment_version and attachment_chunk rows.
    // An import that wrote any of these rows would raise it, so equality with an earlier reading
    // shows the refusal left them as they were.
    return count(
        "SELECT (SELECT COUNT(*) FROM project) + (SELECT COUNT(*) FROM attachment) + "
        "(SELECT COUNT(*) FROM attachment_version) + (SELECT COUNT(*) FROM attachment_chunk)");
  }
  fs::path write(const std::string& name, std::string_view bytes) {
    auto path = dir.path() / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Holds the fixtures, the files written by write(), and the export targets.
  TempDir dir;
  // Each test gets a new fixture object, so each test generates the fixtures again in its own
  // folder.
  bool made = false;
  std::string proj, exp;
};

TEST_F(BackupHostileTest, CraftedContainersAreRefusedAndLeaveNothing) {
  namespace m = messages;
  // Each case pairs a fixture with the exact refusal text its import must return.
  const struct {
    const char* fixture;
    std::string message;
  } cases[] = {
      {"version-twice", m::backup_entry_twice("attachments/v1")},
      {"entry-twice", m::kBackupNameTwice},
      {"json-declared-huge", m::backup_entry_too_large("backup.json", 256)},
      {"json-longer-than-declared", m::backup_entry_size("backup.json")},
      {"content-longer-than-recorded", m::backup_entry_size("attachments/v1")},
      {"recorded-size-differs", m::backup_entry_size("attachments/v1")},
  };
  // This is read once for all cases, so rows left by any earlier case would also fail every later
  // comparison.
  const int64_t before = stored();
  for (const auto& c : cases) {
    auto reply = import_path(fixture(c.fixture));
    ASSERT_FALSE(reply.ok()) << c.fixture;
    EXPECT_EQ(reply.message(), c.message) << c.fixture;
    EXPECT_EQ(stored(), before) << c.fixture;
  }
}

TEST_F(BackupHostileTest, ContentPastTheFreeDiskIsRefusedBeforeWriting) {
  const int64_t before = stored();
  auto reply = import_path(fixture("past-free-disk"));
  ASSERT_FALSE(reply.ok());
  // Only the opening of the message, up to the required amount, is fixed. The full text is printed
  // if the check fails.
  EXPECT_TRUE(reply.message().starts_with(
      "Spazio su disco insufficiente per importare il backup: servono 8388480 MiB"))
      << reply.message();
  EXPECT_EQ(stored(), before);
}

TEST_F(BackupHostileTest, ImportedTypeAndSearchTextComeFromTheContent) {
  auto reply = import_path(fixture("honest"));
  ASSERT_TRUE(reply.ok()) << reply.message();
  const std::string imported = text(*reply, "id");
  // The joins through attachment and experiment limit the result to the project whose id the
  // import returned.
  auto version = db::query_one(app.connection(),
                               "SELECT v.mime_type, v.search_text, a.mime_type AS current "
                               "FROM attachment_version v JOIN attachment a ON a.id = "
                               "v.attachment_id JOIN experiment e ON e.id = a.experiment_id "
                               "WHERE e.project_id = ?1",
                               {imported})
                     .value();
  // This fails when the imported project has no attachment version.
  ASSERT_TRUE(version);
  EXPECT_EQ(version->at("mime_type"), "text/plain");
  EXPECT_EQ(version->at("current"), "text/plain");
  // The stored search text is exactly the file's content, trailing newline included.
  EXPECT_EQ(version->at("search_text"), "testo vero del file\n");
  // A word absent from the file's text finds nothing, while a word from it finds a hit.
  EXPECT_TRUE(search("parolainventata").empty());
  EXPECT_FALSE(search("testo").empty());
}

TEST_F(BackupHostileTest, AFifoOrFolderIsRefusedAtOnceAndTheNextImportWorks) {
  const auto fifo = dir.path() / "backup.nembrel";
  // Opening a FIFO for reading blocks until a writer appears, so the import has to refuse it
  // before it reads anything.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO and the test folder itself must both get the same not-a-regular-file refusal.
  for (const fs::path& path : {fifo, dir.path()}) {
    auto reply = import_path(path);
    ASSERT_FALSE(reply.ok()) << path;
    EXPECT_EQ(reply.message(), messages::kNotRegularFile) << path;
  }
  // A plain file holding only a project name imports afterwards, so the refusals left nothing in
  // its way. The name comes back with " (importato)" appended.
  auto next = import_path(write("vero.nembrel", R"({"project": {"name": "Dopo"}})"));
  ASSERT_TRUE(next.ok()) << next.message();
  EXPECT_EQ(text(*next, "name"), "Dopo (importato)");
}

// Everything added while the save dialog is open is in the file, records and attachments
// alike: the two are read at one moment, after the dialog.
TEST_F(BackupHostileTest, ExportShowsOneMomentOfTheStore) {
  app.ok("attachment_add",
         json::object{{"experimentId", exp}, {"path", write("a.txt", "prima").string()}});
  const auto file = dir.path() / "progetto.nembrel";
  app.host().queue_dialog_answer(file.string());
  // This runs while the save dialog is open and adds a second experiment with its own attachment.
  // Both must reach the file, because the export reads the store only after the dialog closes.
  app.host().while_next_dialog_open([&] {
    const std::string later = experiment(proj, "Aggiunto dopo");
    app.ok("attachment_add",
           json::object{{"experimentId", later}, {"path", write("b.txt", "dopo").string()}});
  });
  app.ok("backup_export_project", json::object{{"projectId", proj}});

  auto reply = import_path(file);
  ASSERT_TRUE(reply.ok()) << reply.message();
  const std::string imported = text(*reply, "id");
  // Rows are ordered by title, so "Aggiunto dopo" comes before "Pendolo", putting b.txt first and
  // a.txt second.
  auto rows = db::query_all(app.connection(),
                            "SELECT e.title, a.file_name FROM experiment e JOIN attachment a ON "
                            "a.experiment_id = e.id WHERE e.project_id = ?1 ORDER BY e.title",
                            {imported})
                  .value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(text(rows[0], "title"), "Aggiunto dopo");
  EXPECT_EQ(text(rows[0], "file_name"), "b.txt");
  EXPECT_EQ(text(rows[1], "file_name"), "a.txt");
}

// The container and the file it replaces are created with the owner's bits: no file in the
// folder ever has its permissions changed, so none was ever open to others.
TEST_F(BackupHostileTest, ContainerIsOwnerOnlyFromItsCreation) {
  app.ok("attachment_add",
         json::object{{"experimentId", exp}, {"path", write("a.txt", "dati").string()}});
  const auto folder = dir.path() / "esportati";
  fs::create_directory(folder);
  // The descriptor is non-blocking, so the read loop below ends once the queued events are drained
  // instead of waiting for more.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // IN_CREATE counts new names in the folder, and IN_ATTRIB reports any metadata change, such as a
  // permission change, to an entry in it.
  ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_ATTRIB), 0);
  const auto file = folder / "progetto.nembrel";
  app.host().queue_dialog_answer(file.string());
  app.ok("backup_export_project", json::object{{"projectId", proj}});

  int created = 0;
  std::vector<std::string> changed;
  // The buffer is aligned so that its start can be read as an inotify_event.
  alignas(inotify_event) char buffer[8192];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    // Each event is the fixed header followed by len bytes of name. Stepping by that size visits
    // every event returned by one read.
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->mask & IN_CREATE) ++created;
      if (event->mask & IN_ATTRIB) changed.emplace_back(event->len ? event->name : "");
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  // Only one name may appear in the folder during the export.
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(changed.empty()) << "permissions changed after creation: " << changed.front();
  // The masked mode must be exactly owner read and write, with no group or other bits.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
  int code = 0;
  // ZIP_CHECKCONS makes libzip check the archive's consistency when it opens it, so a malformed
  // container fails here.
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(zip_get_num_entries(archive, 0), 3);
  zip_discard(archive);
}

}  // namespace
}  // namespace nembrel::testing
