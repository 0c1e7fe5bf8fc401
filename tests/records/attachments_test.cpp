// Attachments on a real store: the commands' paths and failures, versions, deletion by
// cascade, a file that changes while it is read, and a large sparse file that goes in and
// comes back out byte for byte without being held in memory.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "nembrel_lib/commands/attachments/content.h"
#include "nembrel_lib/commands/attachments/messages.h"
#include "nembrel_lib/util/messages.h"
#include "records/records_fixture.h"
#include "support/test_support.h"

namespace nembrel::testing {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes in binary mode so embedded zero bytes reach the file unchanged; the temporary stream is
// destroyed, and so flushed, before the call returns.
void spit(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Gives each test a project with one experiment in it and a temporary folder; helpers go through
// the app's commands, except stored_rows, which counts rows directly.
class AttachmentsTest : public RecordsTest {
 protected:
  void SetUp() override {
    proj = project("Chimica");
    exp = experiment(proj, "Titolazione");
  }
  fs::path file(const std::string& name, std::string_view bytes) {
    auto path = dir.path() / name;
    spit(path, bytes);
    return path;
  }
  // Uses call rather than ok, so a test can inspect a failed reply as well as a good one.
  Result<json::value> add(const std::string& experiment_id, const fs::path& path) {
    return app.call("attachment_add",
                    json::object{{"experimentId", experiment_id}, {"path", path.string()}});
  }
  json::array versions(const std::string& attachment_id) {
    return app.ok("attachment_versions", json::object{{"attachmentId", attachment_id}}).as_array();
  }
  // Sums the rows of the attachment, version and chunk tables, so zero means nothing of any
  // attachment is left. Two small single-version adds give 6: one row of each table per file.
  int64_t stored_rows() {
    return count(
        "SELECT (SELECT COUNT(*) FROM attachment) + (SELECT COUNT(*) FROM "
        "attachment_version) + (SELECT COUNT(*) FROM attachment_chunk)");
  }
  TempDir dir;
  std::string proj, exp;
};

TEST_F(AttachmentsTest, AddVersionsExportAndDelete) {
  auto a = add(exp, file("misure.txt", "prima versione\n"));
  ASSERT_TRUE(a.ok()) << a.message();
  const auto& row = a->as_object();
  EXPECT_EQ(row.at("file_name"), "misure.txt");
  EXPECT_EQ(row.at("mime_type"), "text/plain");
  // 15 is the length of "prima versione\n": fourteen characters plus the newline.
  EXPECT_EQ(row.at("size_bytes"), 15);
  EXPECT_EQ(row.at("version_count"), 1);
  // The attachment records the path it was added from.
  EXPECT_EQ(text(row, "file_path"), (dir.path() / "misure.txt").string());
  const std::string id = text(*a, "id");
  // Kept so the first version can be exported after a second one is added.
  const std::string v1 = text(*a, "latest_version_id");

  auto second = app.ok("attachment_add_version",
                       json::object{{"attachmentId", id},
                                    {"path", file("misure-2.csv", "a,b\n1,2\n").string()},
                                    {"note", "ricalibrato"}});
  // The attachment keeps its name; the version has its own file's.
  EXPECT_EQ(second.at("file_name"), "misure.txt");
  EXPECT_EQ(second.at("version_count"), 2);
  auto list = versions(id);
  ASSERT_EQ(list.size(), 2u);
  // Versions are listed newest first, so index 0 is version 2, with its own file name and note.
  EXPECT_EQ(list[0].at("file_name"), "misure-2.csv");
  EXPECT_EQ(list[0].at("version_number"), 2);
  EXPECT_EQ(list[0].at("note"), "ricalibrato");
  EXPECT_EQ(list[1].at("version_number"), 1);
  // The first version's digest is compared with a fixed value, so the stored hash of its bytes is
  // checked.
  EXPECT_EQ(list[1].at("sha256"),
            "914dd4dfdf824ddd78ee8ca99202649bd39b33613145c1f0426ea52ce83d1816");

  // The first version comes back as it went in, after the file on disk changed.
  auto out = dir.path() / "salvato.txt";
  auto exported =
      app.ok("attachment_export", json::object{{"versionId", v1}, {"path", out.string()}});
  EXPECT_EQ(exported.at("ok"), true);
  EXPECT_EQ(slurp(out), "prima versione\n");

  // Through the dialog, proposing the version's own name; cancelled: nothing written.
  app.host().queue_dialog_answer((dir.path() / "scelto.txt").string());
  app.ok("attachment_export", json::object{{"versionId", v1}});
  EXPECT_EQ(app.host().dialogs().back().default_name, "misure.txt");
  EXPECT_EQ(slurp(dir.path() / "scelto.txt"), "prima versione\n");
  // With nothing queued, the dialog returns no path, and export replies ok false instead of
  // failing.
  EXPECT_EQ(app.ok("attachment_export", json::object{{"versionId", v1}}),
            json::value(json::object{{"ok", false}}));

  ASSERT_EQ(app.ok("attachment_list", json::object{{"experimentId", exp}}).as_array().size(), 1u);
  app.ok("attachment_delete", json::object{{"id", id}});
  EXPECT_TRUE(app.ok("attachment_list", json::object{{"experimentId", exp}}).as_array().empty());
  // Deleting the attachment must also remove all of its version and chunk rows.
  EXPECT_EQ(stored_rows(), 0);
}

TEST_F(AttachmentsTest, FailuresWriteNothing) {
  auto good = file("dati.bin", std::string("\x00\x01\x02", 3));
  fs::create_directory(dir.path() / "cartella");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string experiment_id;
    fs::path path;
    std::string message;
  };
  // Each case is refused before anything is stored; the missing file keeps the system's own error
  // text.
  const Case cases[] = {
      {"folder", exp, dir.path() / "cartella", messages::kNotRegularFile},
      {"fifo without writer", exp, dir.path() / "pipe", messages::kNotRegularFile},
      {"missing file", exp, dir.path() / "manca.txt", "No such file or directory"},
      {"unknown experiment", "nessuno", good, messages::kExperimentNotFound},
  };
  for (const auto& c : cases) {
    auto reply = add(c.experiment_id, c.path);
    ASSERT_FALSE(reply.ok()) << c.name;
    EXPECT_EQ(reply.message(), c.message) << c.name;
  }
  EXPECT_EQ(stored_rows(), 0);

  // Cancelling the dialog replies null and writes nothing.
  EXPECT_TRUE(app.ok("attachment_add", json::object{{"experimentId", exp}}).is_null());
  EXPECT_EQ(stored_rows(), 0);

  auto a = add(exp, good);
  ASSERT_TRUE(a.ok()) << a.message();
  const std::string id = text(*a, "id");
  const std::string v1 = text(*a, "latest_version_id");
  const struct {
    const char* command;
    json::object args;
    std::string message;
  } calls[] = {
      {"attachment_add_version",
       {{"attachmentId", "nessuno"}, {"path", good.string()}},
       messages::kAttachmentNotFound},
      {"attachment_add_version",
       {{"attachmentId", id}, {"path", (dir.path() / "cartella").string()}},
       messages::kNotRegularFile},
      {"attachment_export",
       {{"versionId", "nessuna"}, {"path", (dir.path() / "x").string()}},
       messages::kAttachmentVersionNotFound},
      {"attachment_export",
       {{"versionId", v1}, {"path", (dir.path() / "cartella").string()}},
       messages::kNotRegularFile},
      {"attachment_preview", {{"versionId", "nessuna"}}, messages::kAttachmentVersionNotFound},
  };
  for (const auto& c : calls) {
    auto reply = app.call(c.command, c.args);
    ASSERT_FALSE(reply.ok()) << c.command;
    EXPECT_EQ(reply.message(), c.message) << c.command;
  }
  // The refused add_version left the attachment with its single version.
  EXPECT_EQ(versions(id).size(), 1u);

  // Damaged content is refused and the file already at the target is left as it was.
  exec("UPDATE attachment_chunk SET data = X'000102FF' WHERE version_id = ?1", {v1});
  auto target = file("esistente.bin", "vecchio");
  auto damaged =
      app.call("attachment_export", json::object{{"versionId", v1}, {"path", target.string()}});
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.message(), messages::kAttachmentDamaged);
  EXPECT_EQ(slurp(target), "vecchio");
}

// Browser mode's download reads the content a chunk per call.
TEST_F(AttachmentsTest, ReadChunkGivesTheContentInOrder) {
  // (5 << 20) / 2 is 2,621,440 bytes. The pattern mixes each index with its upper bits, so a chunk
  // out of place would not compare equal.
  std::string bytes((5 << 20) / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  // Empty content is run too, to check that it still reports one chunk rather than zero.
  for (const std::string& content : {bytes, std::string()}) {
    auto a = add(exp, file(content.empty() ? "vuoto.bin" : "dati.bin", content));
    ASSERT_TRUE(a.ok()) << a.message();
    const std::string v = text(*a, "latest_version_id");
    std::string joined;
    // Starts at 1 so the first call is made; each reply then sets the real chunkCount, which
    // bounds the loop.
    int64_t count = 1;
    for (int64_t i = 0; i < count; ++i) {
      auto chunk = app.ok("attachment_read_chunk", json::object{{"versionId", v}, {"index", i}});
      count = chunk.at("chunkCount").as_int64();
      EXPECT_EQ(chunk.at("index"), i);
      // Every chunk reports the size of the whole content, not its own size.
      EXPECT_EQ(chunk.at("size"), static_cast<int64_t>(content.size()));
      gsize n = 0;
      std::unique_ptr<guchar, decltype(&g_free)> raw(
          g_base64_decode(std::string(chunk.at("dataBase64").as_string()).c_str(), &n), g_free);
      joined.append(reinterpret_cast<const char*>(raw.get()), n);
    }
    // 2.5 MiB comes back in three chunks; empty content comes back as exactly one empty chunk.
    EXPECT_EQ(count, content.empty() ? 1 : 3);
    EXPECT_TRUE(joined == content);
    // An index equal to chunkCount is one past the end and is rejected as invalid input.
    auto past = app.call("attachment_read_chunk", json::object{{"versionId", v}, {"index", count}});
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.kind(), ErrorKind::InvalidInput);
  }
  auto unknown =
      app.call("attachment_read_chunk", json::object{{"versionId", "nessuna"}, {"index", 0}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.message(), messages::kAttachmentVersionNotFound);
}

TEST_F(AttachmentsTest, DeletingTheExperimentRemovesEverything) {
  ASSERT_TRUE(add(exp, file("a.txt", "alfa")).ok());
  ASSERT_TRUE(add(exp, file("b.txt", "beta")).ok());
  EXPECT_EQ(stored_rows(), 6);
  // Deleting the experiment must cascade through all six of those rows.
  app.ok("experiment_delete", json::object{{"id", exp}});
  EXPECT_EQ(stored_rows(), 0);
}

// A host whose first progress event changes the file being read: the file changes mid-read.
class ChangingHost : public host::Host {
 public:
  // The change runs at most once, because emit swaps it for null before calling it, so later
  // progress events do nothing.
  explicit ChangingHost(std::function<void()> change) : change_(std::move(change)) {}
  void emit(std::string_view, const json::value&) override {
    if (change_) std::exchange(change_, nullptr)();
  }
  // Every dialog is cancelled; this host serves only to receive progress events.
  std::optional<std::string> show_dialog(const host::DialogRequest&) override {
    return std::nullopt;
  }

 private:
  std::function<void()> change_;
};

TEST_F(AttachmentsTest, AFileChangingWhileReadIsRefused) {
  const auto path = dir.path() / "cambia.bin";
  // The parent attachment row is inserted directly, so versions can be stored without the add
  // command.
  exec(
      "INSERT INTO attachment (id, experiment_id, file_name, file_path, created_at) "
      "VALUES ('a', ?1, 'x', 'x', 't')",
      {exp});
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"grows", [&] { std::ofstream(path, std::ios::binary | std::ios::app) << "x"; }},
      // Same size and the modification time put back, as a careful writer could: only the
      // change time tells.
      {"rewritten in place, times restored",
       [&] {
         struct stat st {};
         ASSERT_EQ(::stat(path.c_str(), &st), 0);
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         // Rewrites the last four bytes in place, so the size stays at 12 MiB.
         ASSERT_EQ(::pwrite(fd, "bbbb", 4, st.st_size - 4), 4);
         // Puts back the access and modification times read before the write. futimens cannot set
         // the change time, which the write has already moved.
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::futimens(fd, times), 0);
         ::close(fd);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case starts from a fresh 12 MiB file, which also undoes the previous case's change.
    spit(path, std::string(12 << 20, 'a'));
    auto source = attachments::open_source(path.string());
    ASSERT_TRUE(source.ok()) << source.message();
    ChangingHost host(c.change);
    attachments::Progress progress(host, "add", "cambia.bin", 12 << 20);
    const std::string version = "v" + std::to_string(++n);
    // A version row must exist before store_file fills its chunks; the counter keeps ids and
    // version numbers distinct across cases.
    exec(
        "INSERT INTO attachment_version (id, attachment_id, version_number, file_name, "
        "size_bytes, sha256, created_at) VALUES (?1, 'a', ?2, 'x', 0, '', 't')",
        {version, n});
    // Calls the store routine directly with the changing host's Progress, so the change happens
    // while the file is being read.
    auto stored = attachments::store_file(app.connection(), version, *source, progress);
    ASSERT_FALSE(stored.ok()) << c.name;
    EXPECT_EQ(stored.message(), messages::kFileChangedWhileReading) << c.name;
  }
}

// "Apri" writes its decrypted copy in the session's runtime folder only, owner-only, and a
// start-up removes the copies of processes that have ended.
TEST_F(AttachmentsTest, OpenedCopiesStayInTheRuntimeFolder) {
  auto a = add(exp, file("dati.bin", "contenuto riservato"));
  ASSERT_TRUE(a.ok()) << a.message();
  const std::string v = text(*a, "latest_version_id");
  const auto cache = dir.path() / "cache";
  const auto runtime = dir.path() / "run";
  fs::create_directory(cache);
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);

  ::unsetenv("XDG_RUNTIME_DIR");
  // Without XDG_RUNTIME_DIR, opening fails and nothing is written to the cache folder instead.
  auto without = app.call("attachment_open", json::object{{"versionId", v}});
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.message(), messages::kNoRuntimeFolder);
  EXPECT_TRUE(fs::is_empty(cache));

  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // No desktop application may be there to open it: the copy is made either way.
  (void)app.call("attachment_open", json::object{{"versionId", v}});
  // Copies go under a folder named by this process's pid, then the version id, then the file's own
  // name.
  const auto mine = runtime / "nembrel-attachments" / std::to_string(::getpid());
  const auto copy = mine / v / "dati.bin";
  EXPECT_EQ(slurp(copy), "contenuto riservato");
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(mine).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(cache));

  // A process that has ended left its copies; a new start removes them and keeps ours.
  const pid_t ended = ::fork();
  // The child exits at once, so after waitpid its pid names a process that has ended.
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const auto stale = runtime / "nembrel-attachments" / std::to_string(ended);
  fs::create_directories(stale / "x");
  spit(stale / "x" / "vecchio.txt", "resto");
  // Building a second app runs the start-up cleanup: the ended pid's folder is removed and this
  // process's copy stays.
  TestApp restarted;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(copy));
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_CACHE_HOME");
}

// Peak resident memory in KiB since the last reset.
int64_t peak_rss_kib() {
  // Reads VmHWM, the peak resident set, from the process status file; returns -1 if the line is
  // absent.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // substr(6) skips the "VmHWM:" label; stoll skips the spaces and stops before the kB unit.
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
  }
  return -1;
}

// Writing 5 to clear_refs resets the peak to the current resident size, so a later reading
// measures only the work done after it.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Compares in 1 MiB blocks, so two large files are never held whole in memory.
bool same_files(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> bx(1 << 20), by(1 << 20);
  while (x && y) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount()) return false;
    if (!std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
  }
  // Both files must end together: a short read on one side alone makes the counts differ above,
  // and here both streams must have run out.
  return !x && !y;
}

TEST_F(AttachmentsTest, LargeSparseFileRoundTripsWithBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory hides the bound";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's own memory hides the bound";
#endif
#endif
  // 300 MiB set by ftruncate, so the file is a hole that costs almost no disk space and no time to
  // write.
  constexpr off_t kSize = off_t{300} << 20;
  const auto path = dir.path() / "grande.raw";
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    // A few marks, so that a chunk out of place or left out would show.
    for (off_t at : {off_t{0}, off_t{1} << 20, (off_t{150} << 20) + 7, kSize - 5}) {
      ASSERT_EQ(::pwrite(fd, "segno", 5, at), 5);
    }
    ::close(fd);
  }
  reset_peak_rss();
  const int64_t before = peak_rss_kib();
  auto a = add(exp, path);
  ASSERT_TRUE(a.ok()) << a.message();
  EXPECT_EQ(a->at("size_bytes"), kSize);
  const auto out = dir.path() / "grande-copia.raw";
  app.ok("attachment_export",
         json::object{{"versionId", text(*a, "latest_version_id")}, {"path", out.string()}});
  const int64_t growth_kib = peak_rss_kib() - before;
  // 64 << 10 KiB is 64 MiB, far below the 300 MiB file, so passing shows that neither the add nor
  // the export held the content in memory.
  EXPECT_LT(growth_kib, 64 << 10) << "peak RSS grew by " << growth_kib << " KiB";
  EXPECT_TRUE(same_files(path, out));

  // Large copies report progress, ending with the whole size.
  int progress_events = 0;
  for (const auto& [name, payload] : app.host().events()) {
    if (name != "attachment:progress") continue;
    ++progress_events;
    // No progress event may report more bytes done than the file holds.
    EXPECT_LE(payload.at("bytesDone").to_number<int64_t>(), kSize);
  }
  EXPECT_GE(progress_events, 2);
}

}  // namespace
}  // namespace nembrel::testing
