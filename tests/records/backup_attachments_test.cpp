// Backups that carry attachments: the container keeps the plain backup JSON as its first
// entry, a round trip brings every version back byte for byte (twice over), and a plain JSON
// backup still imports. Both forms carry the experiments' tags.
#include <zip.h>

#include <fstream>
#include <sstream>

#include "records/records_fixture.h"

namespace nembrel::testing {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets up one project, with one described experiment carrying one note. Exports and imports go
// through the save and open dialogs, and each is answered in advance with a queued path.
class BackupAttachmentsTest : public RecordsTest {
 protected:
  void SetUp() override {
    proj = project("Fisica");
    exp = experiment(proj, "Pendolo", "periodo costante");
    note(exp, "misure a 20 gradi");
  }
  fs::path write(const std::string& name, std::string_view bytes) {
    auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path export_project(const std::string& id) {
    // The counter, shared with import_text, gives every file its own name, so no export overwrites
    // a file a test still reads.
    auto file = dir.path() / ("backup-" + std::to_string(++exports) + ".nembrel");
    app.host().queue_dialog_answer(file.string());
    app.ok("backup_export_project", json::object{{"projectId", id}});
    return file;
  }
  std::string import_file(const fs::path& file) {
    app.host().queue_dialog_answer(file.string());
    // The importer asks for its file through the open dialog and replies with the new project's
    // id.
    return text(app.ok("backup_import_project", json::object{}), "id");
  }
  // Every version of every attachment of a project, by attachment name and number, with its
  // content as exported.
  std::map<std::string, std::string> contents(const std::string& project_id) {
    std::map<std::string, std::string> out;
    auto rows = db::query_all(
        app.connection(),
        "SELECT v.id, a.file_name AS current, v.version_number, v.note FROM attachment_version v "
        "JOIN attachment a ON a.id = v.attachment_id JOIN experiment e ON e.id = a.experiment_id "
        "WHERE e.project_id = ?1",
        {project_id});
    for (const auto& r : rows.value()) {
      // Every version is exported to the same target in turn; its bytes are read before the next
      // export overwrites them.
      auto target = dir.path() / "out.bin";
      app.ok("attachment_export",
             json::object{{"versionId", r.at("id")}, {"path", target.string()}});
      const auto& note = r.at("note");
      // The key joins the attachment name, version number and note with '#', so versions stay
      // distinct and a lost note shows as a different key; a null note adds empty text.
      out[text(r, "current") + "#" + std::to_string(r.at("version_number").as_int64()) + "#" +
          (note.is_string() ? std::string(note.as_string()) : "")] = slurp(target);
    }
    return out;
  }
  void set_tags(const std::string& experiment_id, json::array names) {
    app.ok("experiment_tags_set",
           json::object{{"experimentId", experiment_id}, {"names", std::move(names)}});
  }
  // Each experiment's title with its tags' names as one sorted, comma-joined text.
  std::map<std::string, std::string> tags_by_title(const std::string& project_id) {
    std::map<std::string, std::string> out;
    auto rows = db::query_all(
        app.connection(),
        "SELECT e.title, COALESCE((SELECT group_concat(name, ',') FROM (SELECT t.name FROM "
        "experiment_tag et JOIN tag t ON t.id = et.tag_id WHERE et.experiment_id = e.id "
        "ORDER BY t.name)), '') AS names FROM experiment e WHERE e.project_id = ?1",
        {project_id});
    for (const auto& r : rows.value()) out[text(r, "title")] = text(r, "names");
    return out;
  }
  std::string import_text(std::string_view body) {
    // Writes hand-made JSON to a numbered file and imports it as if it were an export.
    return import_file(write("scritto-a-mano-" + std::to_string(++exports) + ".nembrel", body));
  }
  TempDir dir;
  int exports = 0;
  std::string proj, exp;
};

TEST_F(BackupAttachmentsTest, RoundTripKeepsEveryVersion) {
  // 3 MiB of patterned binary bytes, so bytes in the wrong place after a round trip would show.
  std::string binary(3 << 20, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131) ^ (i >> 9));
  auto a = app.ok("attachment_add", json::object{{"experimentId", exp},
                                                 {"path", write("dati.bin", binary).string()}});
  app.ok("attachment_add_version",
         json::object{{"attachmentId", a.at("id")},
                      {"path", write("dati-v2.txt", "oscillazioni smorzate\n").string()},
                      {"note", "seconda serie"}});
  const auto original = contents(proj);
  // Two versions: the binary first one, and the text second one with its note.
  ASSERT_EQ(original.size(), 2u);

  const auto file = export_project(proj);
  // The first entry is the plain backup JSON.
  int code = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(archive, nullptr);
  // The JSON must come first in the archive, at index 0.
  EXPECT_STREQ(zip_get_name(archive, 0, 0), "backup.json");
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(archive, 0, 0, &st), 0);
  std::string first(st.size, '\0');
  zip_file_t* entry = zip_fopen_index(archive, 0, 0);
  // The entry is read whole by its reported size, and the read must return exactly that many
  // bytes.
  ASSERT_EQ(zip_fread(entry, first.data(), st.size), static_cast<zip_int64_t>(st.size));
  zip_fclose(entry);
  // zip_discard closes the archive without writing anything back to the file.
  zip_discard(archive);
  auto backup = parse_json(first).value().as_object();
  EXPECT_EQ(backup.at("backupVersion"), 1);
  EXPECT_EQ(backup.at("project").at("name"), "Fisica");
  EXPECT_EQ(backup.at("notes").as_array().size(), 1u);
  // The exported container must be owner read/write only.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Both directions, twice: what is imported exports and imports again unchanged.
  const std::string imported = import_file(file);
  EXPECT_EQ(contents(imported), original);
  // Exports the imported project and imports that file, so a second generation must match as well.
  const std::string again = import_file(export_project(imported));
  EXPECT_EQ(contents(again), original);
  // The imported text is searchable under the new project.
  std::set<std::string> projects;
  for (const auto& hit : search("smorzate")) projects.insert(text(hit, "projectId"));
  // Three projects hold the text: the original and both imports.
  EXPECT_EQ(projects, (std::set<std::string>{proj, imported, again}));
}

TEST_F(BackupAttachmentsTest, PlainJsonBackupsStillImport) {
  // Without attachments the backup stays a plain JSON file, as older backups are.
  const auto file = export_project(proj);
  const std::string body = slurp(file);
  ASSERT_FALSE(body.empty());
  // A plain JSON backup starts with '{'.
  EXPECT_EQ(body.front(), '{');
  const std::string imported = import_file(file);
  // The note made in SetUp came across with the import.
  EXPECT_EQ(count("SELECT COUNT(*) FROM note n JOIN experiment e ON e.id = n.experiment_id "
                  "WHERE e.project_id = ?1",
                  {imported}),
            1);
}

TEST_F(BackupAttachmentsTest, DamagedContainerImportsNothing) {
  app.ok("attachment_add", json::object{{"experimentId", exp},
                                        {"path", write("a.txt", "contenuto originale").string()}});
  const auto file = export_project(proj);
  // Flip the stored bytes of the attachment's entry (stored, so they appear as they are).
  std::string bytes = slurp(file);
  // The export stores this entry uncompressed, so its text can be found as it is among the
  // container's bytes.
  const auto at = bytes.find("contenuto originale");
  ASSERT_NE(at, std::string::npos);
  // Changing one byte is enough to make the import fail.
  bytes[at] = 'K';
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  const int64_t projects = count("SELECT COUNT(*) FROM project");
  app.host().queue_dialog_answer(file.string());
  auto reply = app.call("backup_import_project", json::object{});
  EXPECT_FALSE(reply.ok());
  // A failed import leaves the project count unchanged, with no partial project left behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM project"), projects);
}

TEST_F(BackupAttachmentsTest, TagsTravelInTheContainerAndThePlainJson) {
  const std::string spring = experiment(proj, "Molla");
  set_tags(exp, {"Ottica", "pH"});
  set_tags(spring, {"pH"});
  const std::map<std::string, std::string> expected{{"Pendolo", "Ottica,pH"}, {"Molla", "pH"}};
  // The plain pass runs first, with no attachment yet. The second pass adds one, so the export
  // becomes a container.
  for (const bool container : {false, true}) {
    SCOPED_TRACE(container ? "container" : "plain JSON");
    if (container) {
      app.ok("attachment_add",
             json::object{{"experimentId", exp}, {"path", write("misure.txt", "1 2 3").string()}});
    }
    const auto file = export_project(proj);
    // A container begins with 'P', the first byte of a zip signature; plain JSON begins with '{'.
    EXPECT_EQ(slurp(file).front(), container ? 'P' : '{');
    const std::string imported = import_file(file);
    EXPECT_EQ(tags_by_title(imported), expected);
    // The tags already in the store are reused, not created again.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tag"), 2);
    std::set<std::string> projects;
    for (const auto& hit : search("Ottica")) projects.insert(text(hit, "projectId"));
    EXPECT_TRUE(projects.contains(imported));
  }
}

TEST_F(BackupAttachmentsTest, ImportedTagNamesMatchWithoutRegardToCase) {
  set_tags(exp, {"pH"});
  // Spelt differently, repeated, blank, not text, or of an experiment not in the backup.
  const std::string imported = import_text(R"({
    "experiments": [{"id": "e1", "title": "Titolazione", "status": "pianificato",
                     "created_at": "c", "updated_at": "u"}],
    "experimentTags": [{"experiment_id": "e1", "name": " PH "},
                       {"experiment_id": "e1", "name": "ph"},
                       {"experiment_id": "e1", "name": "  "},
                       {"experiment_id": "e1", "name": 7},
                       {"experiment_id": "e1", "name": "Acidi"},
                       {"experiment_id": "altro", "name": "Fantasma"}]})");
  // " PH " and "ph" match the existing pH after trimming and ignoring case. The blank name, the
  // non-text name and the tag of an unknown experiment are dropped. Acidi is the only new tag.
  EXPECT_EQ(tags_by_title(imported),
            (std::map<std::string, std::string>{{"Titolazione", "Acidi,pH"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM tag"), 2);
}

TEST_F(BackupAttachmentsTest, BackupsWithoutTagsImportWithNone) {
  set_tags(exp, {"pH"});
  // Written before tags were carried: no such key at all.
  const std::string imported = import_text(R"({
    "backupVersion": 1,
    "experiments": [{"id": "e1", "title": "Vecchio", "status": "pianificato",
                     "created_at": "c", "updated_at": "u"}],
    "project": {"name": "Archivio"}})");
  EXPECT_EQ(tags_by_title(imported), (std::map<std::string, std::string>{{"Vecchio", ""}}));
  // Only the pH tag set up earlier exists; the import created none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tag"), 1);
}

}  // namespace
}  // namespace nembrel::testing
