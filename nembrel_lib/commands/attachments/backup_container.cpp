/*
 * Writes a project's backup as a zip container and reads one back for import. On export, FdSink
 * carries libzip's bytes into the descriptor that write_file_with supplies, and each version entry
 * is a VersionSource that pulls its chunks from attachment_chunk only when zip_close writes the
 * archive, so the sources, the JSON buffers and the connection must outlive that call. On import,
 * entry_text reads the JSON entries under a size cap. import_attachments then checks every row
 * against the archive and the free disk before any insert, and feeds each entry through
 * ChunkWriter. read_entry serves both readers and holds each entry to an exact byte count.
 */
#include "nembrel_lib/commands/attachments/backup_container.h"

#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "nembrel_lib/commands/attachments/content.h"
#include "nembrel_lib/commands/attachments/messages.h"
#include "nembrel_lib/platform/streamed_file.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::attachments {
namespace {

// One mebibyte, 1,048,576 bytes; sizes shown to the user are divided by it, e.g. kJsonEntryLimit
// (256 << 20) / kMiB = 256.
constexpr uint64_t kMiB = uint64_t{1} << 20;

// Every column of each attachment row under the project's experiments, bound by the project id as
// ?1; the rows go into attachments.json unchanged, and the import maps their experiment_id through
// the new experiments.
constexpr std::string_view kProjectAttachments =
    "SELECT * FROM attachment WHERE experiment_id IN "
    "(SELECT id FROM experiment WHERE project_id = ?1)";
// The project's version rows, with their columns named one by one; the chunk content is not
// selected here but streamed per version by VersionSource, driven by each row's id and size_bytes.
constexpr std::string_view kProjectAttachmentVersions =
    "SELECT id, attachment_id, version_number, file_name, mime_type, size_bytes, sha256, note, "
    "search_text, created_at FROM attachment_version WHERE attachment_id IN "
    "(SELECT a.id FROM attachment a JOIN experiment e ON e.id = a.experiment_id "
    "WHERE e.project_id = ?1)";

// Turns the archive's last libzip error into a File error; with a null archive only a fixed text
// is available.
Error zip_failure(zip_t* archive) {
  return Error{ErrorKind::File, archive ? zip_strerror(archive) : "zip"};
}

// Builds a zip_error_t from an open error code just long enough to read its message, which is
// copied into a std::string before zip_error_fini releases it.
Error open_failure(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return Error{ErrorKind::File, text};
}

// The entry name of a version, e.g. id "abc" gives "attachments/abc"; export and import both
// derive names here, so they always agree.
std::string entry_name(std::string_view version_id) {
  return "attachments/" + std::string(version_id);
}

// The archive's output: the descriptor of the temporary file write_file_with created with
// the owner's bits only, so the container is never readable by others, not even while it is
// written. libzip seeks back to finish each entry's header.
class FdSink {
 public:
  // error_ keeps the last failure for ZIP_SOURCE_ERROR and is released in the destructor; copying
  // is deleted because two copies would both call zip_error_fini on it.
  explicit FdSink(int fd) : fd_(fd) { zip_error_init(&error_); }
  ~FdSink() { zip_error_fini(&error_); }
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;

  // The function given to zip_source_function_create: self is the FdSink passed as user data, so
  // the sink must outlive the zip source.
  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<FdSink*>(self)->handle(data, len, cmd);
  }

 private:
  // Answers libzip's source commands for a write-only target. A failing command returns -1 with
  // error_ set, and libzip then fetches the details through ZIP_SOURCE_ERROR.
  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_STAT:
        // A new, empty archive: there is nothing to read back.
        return fail_with(ZIP_ER_READ, ENOENT);
      case ZIP_SOURCE_BEGIN_WRITE:
      case ZIP_SOURCE_COMMIT_WRITE:
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_REMOVE:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        // The temporary file is write_file_with's: it renames it, or removes it on failure.
        return 0;
      // write_all either writes all len bytes or fails with errno set; on success the full len is
      // returned, as libzip expects.
      case ZIP_SOURCE_WRITE:
        if (!platform::write_all(fd_, std::string_view(static_cast<const char*>(data), len))) {
          return fail_with(ZIP_ER_WRITE, errno);
        }
        return static_cast<zip_int64_t>(len);
      case ZIP_SOURCE_SEEK_WRITE: {
        // ZIP_SOURCE_GET_ARGS checks that len matches the argument struct and sets error_ itself
        // when it does not, hence the bare -1.
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &error_);
        if (!args) return -1;
        if (::lseek(fd_, static_cast<off_t>(args->offset), args->whence) < 0) {
          return fail_with(ZIP_ER_SEEK, errno);
        }
        return 0;
      }
      // The position libzip asks for is the descriptor's own offset, moved both by writes and by
      // SEEK_WRITE.
      case ZIP_SOURCE_TELL_WRITE: {
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (at < 0) return fail_with(ZIP_ER_TELL, errno);
        return static_cast<zip_int64_t>(at);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_SUPPORTS:
        // libzip asks for the reading commands too; they are never used on a new archive and
        // fail if they ever are.
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_BEGIN_WRITE,
            ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE,
            ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
      // Commands outside the bitmap are refused with ZIP_ER_OPNOTSUPP.
      default:
        return fail_with(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  // Records the libzip code and the system errno in error_ and returns the -1 that every failing
  // command needs.
  zip_int64_t fail_with(int code, int system) {
    zip_error_set(&error_, code, system);
    return -1;
  }

  // Borrowed: the descriptor belongs to write_file_with and is never closed here.
  int fd_;
  zip_error_t error_;
};

// One version's content as a zip source: the chunks are read from the store while the archive
// is being written, one at a time.
class VersionSource {
 public:
  // conn must stay open and size must be the version's recorded size_bytes; both are used only
  // later, when zip_close reads the source.
  VersionSource(db::Connection& conn, std::string version_id, uint64_t size)
      : conn_(conn), version_id_(std::move(version_id)), size_(size) {
    zip_error_init(&error_);
  }
  ~VersionSource() { zip_error_fini(&error_); }

  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<VersionSource*>(self)->handle(data, len, cmd);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      // Each open prepares a fresh statement over the chunks in chunk_index order and resets the
      // read state, so a reopened source starts again from the first byte.
      case ZIP_SOURCE_OPEN: {
        auto stmt = db::Statement::prepare(
            conn_, "SELECT data FROM attachment_chunk WHERE version_id = ?1 ORDER BY chunk_index");
        if (!stmt.ok() || !stmt->bind({version_id_}).ok()) return fail_with(ZIP_ER_READ);
        stmt_.emplace(std::move(stmt).value());
        chunk_ = {};
        done_ = 0;
        exhausted_ = false;
        return 0;
      }
      // Fills up to len bytes, draining the current chunk and stepping to the next row when it is
      // used up. A count below len happens only once the rows are exhausted, and later reads
      // return 0.
      case ZIP_SOURCE_READ: {
        auto* out = static_cast<char*>(data);
        zip_uint64_t written = 0;
        while (written < len) {
          if (chunk_.empty()) {
            // libzip reads until a read returns nothing; stepping a finished statement again
            // would start it over and append the content a second time.
            if (exhausted_) break;
            auto row = stmt_->step();
            if (!row.ok()) return fail_with(ZIP_ER_READ);
            if (!*row) {
              exhausted_ = true;
              break;
            }
            // chunk_ points into SQLite's own copy of the blob, which stays valid only until the
            // next step; the loop drains it fully before stepping again.
            chunk_ =
                std::string_view(static_cast<const char*>(sqlite3_column_blob(stmt_->handle(), 0)),
                                 static_cast<size_t>(sqlite3_column_bytes(stmt_->handle(), 0)));
            // A row with an empty blob adds nothing, and the loop steps to the next one.
            if (chunk_.empty()) continue;
          }
          // E.g. with 100 bytes left in the chunk and 30 still wanted, take is 30, leaving 70 for
          // the next pass or the next read.
          const size_t take = std::min<zip_uint64_t>(chunk_.size(), len - written);
          std::memcpy(out + written, chunk_.data(), take);
          chunk_.remove_prefix(take);
          written += take;
        }
        done_ += written;
        return static_cast<zip_int64_t>(written);
      }
      // chunk_ is cleared before the statement is dropped, because it points into that statement's
      // row.
      case ZIP_SOURCE_CLOSE:
        chunk_ = {};
        stmt_.reset();
        return 0;
      // Reports the recorded size_bytes, not a count of the chunks, and the moment of export as
      // the modification time.
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = size_;
        st->mtime = std::time(nullptr);
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_FREE:
        return 0;
      // Only reading commands are offered, with no seek or tell.
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  // Like FdSink's version, but a failed query has no errno to record.
  zip_int64_t fail_with(int code) {
    zip_error_set(&error_, code, 0);
    return -1;
  }

  db::Connection& conn_;
  std::string version_id_;
  uint64_t size_;
  // Present from OPEN to CLOSE.
  std::optional<db::Statement> stmt_;
  // The unread rest of the current row's blob.
  std::string_view chunk_;
  uint64_t done_ = 0;
  // Set once step reports no more rows, so later reads return 0 instead of restarting the query.
  bool exhausted_ = false;
  zip_error_t error_;
};

// Drops an archive that was never closed; zip_discard writes nothing.
struct Discard {
  void operator()(zip_t* archive) const {
    if (archive) zip_discard(archive);
  }
};

// Adds source under name, replacing any entry of that name, and sets deflate or store. A null
// source means creating it failed and the archive holds the error. When zip_file_add fails, the
// source is still the caller's and is freed here; once it is added, the archive owns it.
Status add_entry(zip_t* archive, std::string_view name, zip_source_t* source, bool compress) {
  if (!source) return zip_failure(archive);
  const zip_int64_t index =
      zip_file_add(archive, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    return zip_failure(archive);
  }
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                               compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0) {
    return zip_failure(archive);
  }
  return success();
}

}  // namespace

// True as soon as one attachment belongs to an experiment of the project; LIMIT 1 stops at the
// first row found.
Result<bool> project_has_attachments(db::Connection& conn, const std::string& project_id) {
  auto row = NEMBREL_TRY(
      db::query_one(conn,
                    "SELECT 1 FROM attachment a JOIN experiment e ON e.id = a.experiment_id "
                    "WHERE e.project_id = ?1 LIMIT 1",
                    {project_id}));
  return row.has_value();
}

Status write_backup_container(db::Connection& conn, const std::string& project_id,
                              const std::string& path, std::string_view backup_json) {
  // The import refuses any JSON entry above kJsonEntryLimit, so a backup_json that large is
  // refused before anything is written.
  if (backup_json.size() > kJsonEntryLimit) {
    return fail(ErrorKind::InvalidInput,
                messages::backup_too_large_to_export(kJsonEntryLimit / kMiB));
  }
  // Both row sets are read once and kept: the same version list later names the entries that are
  // written.
  json::object parts;
  parts["attachmentVersions"] =
      NEMBREL_TRY(db::query_all(conn, kProjectAttachmentVersions, {project_id}));
  parts["attachments"] = NEMBREL_TRY(db::query_all(conn, kProjectAttachments, {project_id}));
  const std::string parts_json = write_json(parts, JsonStyle::Pretty);
  // attachments.json passes through entry_text on import too, so the same limit holds for it.
  if (parts_json.size() > kJsonEntryLimit) {
    return fail(ErrorKind::InvalidInput,
                messages::backup_too_large_to_export(kJsonEntryLimit / kMiB));
  }

  // A backup holds the whole project: readable by its owner only, even when it replaces an
  // older file that others could read.
  return platform::write_file_with(
      path,
      [&](int fd) -> Status {
        // The sink is declared before the archive, so it is destroyed after the archive that
        // writes through it.
        FdSink sink(fd);
        // The sources must outlive the archive, which reads them when it is closed.
        std::vector<std::unique_ptr<VersionSource>> sources;
        // One error record serves both the source creation and the open, and is released on each
        // path.
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* output = zip_source_function_create(FdSink::callback, &sink, &error);
        if (!output) {
          Error failure{ErrorKind::File, zip_error_strerror(&error)};
          zip_error_fini(&error);
          return failure;
        }
        // ZIP_CREATE | ZIP_TRUNCATE starts an empty archive; FdSink's STAT answer says there is
        // nothing to read back.
        std::unique_ptr<zip_t, Discard> archive(
            zip_open_from_source(output, ZIP_CREATE | ZIP_TRUNCATE, &error));
        if (!archive) {
          // A failed zip_open_from_source leaves the source with the caller, so it is freed here.
          zip_source_free(output);
          Error failure{ErrorKind::File, zip_error_strerror(&error)};
          zip_error_fini(&error);
          return failure;
        }
        zip_error_fini(&error);

        // backup.json goes first because backup_json() on import requires it at index 0.
        // zip_source_buffer with freep 0 does not copy, so backup_json and parts_json must live
        // until zip_close.
        NEMBREL_TRY(add_entry(
            archive.get(), kBackupJsonEntry,
            zip_source_buffer(archive.get(), backup_json.data(), backup_json.size(), 0), true));
        NEMBREL_TRY(add_entry(
            archive.get(), kAttachmentsEntry,
            zip_source_buffer(archive.get(), parts_json.data(), parts_json.size(), 0), true));
        // One entry per version, stored uncompressed, each fed at close time by its own
        // VersionSource in the order of the query.
        for (const auto& v : parts["attachmentVersions"].as_array()) {
          const auto& version = v.as_object();
          const std::string id(version.at("id").as_string());
          // The recorded size, which VersionSource reports through STAT.
          const auto size = static_cast<uint64_t>(version.at("size_bytes").as_int64());
          auto& source = sources.emplace_back(std::make_unique<VersionSource>(conn, id, size));
          NEMBREL_TRY(add_entry(
              archive.get(), entry_name(id),
              zip_source_function(archive.get(), VersionSource::callback, source.get()), false));
        }
        // Every entry's content is read and written here; on failure the archive is still open,
        // and the Discard deleter drops it.
        if (zip_close(archive.get()) != 0) return zip_failure(archive.get());
        // A successful zip_close has already freed the archive, so the pointer is released rather
        // than discarded.
        archive.release();
        return success();
      },
      {.new_file = 0600, .keep_existing = false});
}

// Reads the first four bytes at offset 0 with pread, retrying when interrupted, so the file's own
// offset stays put for the open that follows. A file shorter than four bytes is not a container.
bool looks_like_container(const platform::OpenedFile& file) {
  char magic[4] = {};
  ssize_t n;
  do {
    n = ::pread(file.fd.get(), magic, sizeof magic, 0);
  } while (n < 0 && errno == EINTR);
  return n == 4 && std::memcmp(magic, "PK\x03\x04", 4) == 0;
}

// Drops an archive opened for reading; nothing is written back.
void BackupContainer::Closer::operator()(zip* archive) const {
  if (archive) zip_discard(archive);
}

BackupContainer::BackupContainer(zip* archive) : archive_(archive) {}
BackupContainer::BackupContainer(BackupContainer&&) noexcept = default;
BackupContainer::~BackupContainer() = default;

// Opens the archive from the descriptor with ZIP_CHECKCONS. Every other failure code is turned
// into a File error through open_failure.
Result<BackupContainer> BackupContainer::open(platform::OpenedFile file) {
  int code = 0;
  // libzip owns the descriptor from here when the open succeeds.
  zip_t* archive = zip_fdopen(file.fd.get(), ZIP_CHECKCONS, &code);
  if (!archive) {
    // Entries are found by name: libzip refuses an archive with two entries of one name,
    // which the import would otherwise read one of and never check the other.
    if (code == ZIP_ER_EXISTS) return fail(ErrorKind::InvalidInput, messages::kBackupNameTwice);
    return open_failure(code);
  }
  (void)file.fd.release();
  return BackupContainer(archive);
}

namespace {

// Reads the open entry `name`, which must hold exactly `size` bytes, into `sink` a buffer at a
// time: reading stops at the recorded size, whatever the archive declares.
Status read_entry(zip_file_t* file, std::string_view name, uint64_t size, std::vector<char>& buffer,
                  const std::function<Status(std::string_view)>& sink) {
  uint64_t left = size;
  while (left > 0) {
    // Each read asks for at most the bytes still owed, so nothing past size is taken in this loop.
    const zip_int64_t n = zip_fread(file, buffer.data(), std::min<uint64_t>(buffer.size(), left));
    if (n < 0) return fail(ErrorKind::InvalidInput, messages::backup_entry_damaged(name));
    // A zero before size is reached means the entry is shorter than recorded.
    if (n == 0) return fail(ErrorKind::InvalidInput, messages::backup_entry_size(name));
    left -= static_cast<uint64_t>(n);
    // The sink sees each piece as it arrives, and a failing sink stops the read.
    NEMBREL_TRY(sink(std::string_view(buffer.data(), static_cast<size_t>(n))));
  }
  // One more byte would be content nothing accounts for; reaching the end also has libzip
  // check the entry's CRC.
  char extra = 0;
  const zip_int64_t n = zip_fread(file, &extra, 1);
  if (n < 0) return fail(ErrorKind::InvalidInput, messages::backup_entry_damaged(name));
  if (n > 0) return fail(ErrorKind::InvalidInput, messages::backup_entry_size(name));
  return success();
}

}  // namespace

// Returns an empty string when the entry is absent, which import_attachments takes to mean no
// attachments. The declared size is checked against kJsonEntryLimit first, and read_entry then
// holds the entry to that exact size.
Result<std::string> BackupContainer::entry_text(std::string_view name) {
  const zip_int64_t index = zip_name_locate(archive_.get(), std::string(name).c_str(), 0);
  if (index < 0) return std::string();
  zip_stat_t st;
  if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) {
    return zip_failure(archive_.get());
  }
  // An entry whose size libzip cannot report is refused like an oversized one.
  if (!(st.valid & ZIP_STAT_SIZE) || st.size > kJsonEntryLimit) {
    return fail(ErrorKind::InvalidInput,
                messages::backup_entry_too_large(name, kJsonEntryLimit / kMiB));
  }
  zip_file_t* file = zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0);
  if (!file) return zip_failure(archive_.get());
  // zip_fclose runs on every return path.
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> owner(file, zip_fclose);
  // The text grows as bytes arrive: a declared size is a claim, not a reservation.
  std::string text;
  // Reads in 65,536-byte pieces.
  std::vector<char> buffer(size_t{64} << 10);
  NEMBREL_TRY(read_entry(file, name, st.size, buffer, [&](std::string_view bytes) -> Status {
    text.append(bytes);
    return success();
  }));
  return text;
}

Result<std::string> BackupContainer::backup_json() {
  // Index 0 is the archive's first entry, and its name is compared byte for byte; an empty archive
  // gives null and is refused.
  const char* first = zip_get_name(archive_.get(), 0, ZIP_FL_ENC_RAW);
  if (!first || std::string_view(first) != kBackupJsonEntry) {
    return fail(ErrorKind::InvalidInput, messages::kBackupFirstEntry);
  }
  return entry_text(kBackupJsonEntry);
}

namespace {

// A shared empty array for a missing or non-array key, so callers can loop over the result without
// checks.
const json::array kNone;

const json::array& array_at(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_array() ? v->get_array() : kNone;
}

// A missing or non-string value gives an empty string.
std::string text_of(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// A missing or non-string value becomes SQL NULL rather than empty text; the view points into o,
// which must outlive the parameter.
db::Param optional_text(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v && v->is_string()) return std::string_view(v->get_string());
  return nullptr;
}

// The bytes free to an ordinary user on the file system of the store's database.
Result<uint64_t> free_bytes_beside(db::Connection& conn) {
  const char* database = sqlite3_db_filename(conn.handle(), "main");
  // A database with no file name gives no usable folder, so no limit is applied.
  if (!database || !*database) return std::numeric_limits<uint64_t>::max();
  std::filesystem::path folder = std::filesystem::path(database).parent_path();
  // A bare file name has an empty parent, meaning the working directory.
  if (folder.empty()) folder = ".";
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) {
    return Error{ErrorKind::File, std::generic_category().message(errno)};
  }
  // f_bavail counts the blocks free to unprivileged users, in f_frsize units; e.g. 1000 blocks of
  // 4096 bytes gives 4,096,000.
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

// E.g. 1 byte gives 1, exactly kMiB gives 1, kMiB + 1 gives 2. The needed room is rounded up and
// the free room rounded down, so the message never understates the gap.
uint64_t mib_rounded_up(uint64_t bytes) { return bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0); }

}  // namespace

// Plans everything first from attachments.json and the archive's directory, then inserts.
// Attachment rows are written with NULL type and size, then one version row at a time is inserted,
// filled from its entry through ChunkWriter, checked against the recorded SHA-256, and completed
// along with its attachment.
Status BackupContainer::import_attachments(
    db::Connection& conn, const std::map<std::string, std::string, std::less<>>& experiments) {
  const std::string text = NEMBREL_TRY(entry_text(kAttachmentsEntry));
  // A container without attachments.json, or with an empty one, adds nothing more.
  if (text.empty()) return success();
  auto parsed = NEMBREL_TRY(parse_json(text));
  if (!parsed.is_object()) return success();
  const auto& parts = parsed.get_object();

  // Everything is checked before the first write: which rows are imported, that every
  // version names its own entry of exactly its recorded size, and that the whole fits.
  struct PlannedAttachment {
    // Points into parsed, which lives for the whole function.
    const json::object* row;
    std::string experiment_id;
    std::string id;
  };
  std::vector<PlannedAttachment> planned_attachments;
  std::map<std::string, std::string, std::less<>> attachments;  // old id -> new id
  // Attachments whose experiment is not among the imported ones are skipped, and so are their
  // versions; each kept one gets a fresh id.
  for (const auto& a : array_at(parts, "attachments")) {
    if (!a.is_object()) continue;
    const auto& row = a.get_object();
    auto experiment = experiments.find(text_of(row, "experiment_id"));
    if (experiment == experiments.end()) continue;
    const std::string id = new_uuid();
    // If two rows share an old id, the map keeps the later new id, and every version of that id
    // goes to it.
    attachments[text_of(row, "id")] = id;
    planned_attachments.push_back({&row, experiment->second, id});
  }

  struct PlannedVersion {
    const json::object* row;
    std::string attachment_id;
    std::string entry;
    zip_uint64_t index = 0;
    uint64_t size = 0;
  };
  // A missing or non-integer version_number counts as 0.
  auto number = [](const json::object* o) {
    const auto* n = o->if_contains("version_number");
    return n && n->is_int64() ? n->get_int64() : int64_t{0};
  };
  std::vector<PlannedVersion> versions;
  std::set<std::string, std::less<>> entries;
  uint64_t total = 0;
  for (const auto& v : array_at(parts, "attachmentVersions")) {
    if (!v.is_object()) continue;
    const auto& row = v.get_object();
    auto attachment = attachments.find(text_of(row, "attachment_id"));
    if (attachment == attachments.end()) continue;
    std::string name = entry_name(text_of(row, "id"));
    // Two versions with one id would name one entry, so the duplicate is refused before any
    // lookup.
    if (!entries.insert(name).second) {
      return fail(ErrorKind::InvalidInput, messages::backup_entry_twice(name));
    }
    const zip_int64_t index = zip_name_locate(archive_.get(), name.c_str(), 0);
    if (index < 0) return fail(ErrorKind::InvalidInput, messages::backup_entry_missing(name));
    zip_stat_t st;
    if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) {
      return zip_failure(archive_.get());
    }
    const auto* recorded = row.if_contains("size_bytes");
    // The recorded size must be a non-negative integer equal to the size libzip declares;
    // read_entry later holds the entry to that exact count, so neither figure alone is relied on.
    if (!recorded || !recorded->is_int64() || recorded->get_int64() < 0 ||
        !(st.valid & ZIP_STAT_SIZE) || st.size != static_cast<uint64_t>(recorded->get_int64())) {
      return fail(ErrorKind::InvalidInput, messages::backup_entry_size(name));
    }
    // Saturating addition: a sum that would wrap stays at the maximum, so the space check fails
    // instead of passing on a small wrapped total.
    total = st.size > std::numeric_limits<uint64_t>::max() - total
                ? std::numeric_limits<uint64_t>::max()
                : total + st.size;
    versions.push_back(
        {&row, attachment->second, std::move(name), static_cast<zip_uint64_t>(index), st.size});
  }
  // The content passes through the store's write-ahead log before it reaches the database
  // itself, so for a while it takes room twice.
  const uint64_t needed = total > std::numeric_limits<uint64_t>::max() / 2
                              ? std::numeric_limits<uint64_t>::max()
                              : total * 2;
  const uint64_t available = NEMBREL_TRY(free_bytes_beside(conn));
  if (needed > available) {
    return fail(ErrorKind::File,
                messages::backup_no_space(mib_rounded_up(needed), available / kMiB));
  }

  for (const auto& a : planned_attachments) {
    // The backup's created_at is kept, or the current time is used when it is missing.
    const std::string created = text_of(*a.row, "created_at");
    // The type is the newest version's, found from its content below.
    NEMBREL_TRY(
        db::execute(conn,
                    "INSERT INTO attachment (id, experiment_id, file_name, file_path, "
                    "mime_type, size_bytes, created_at) VALUES (?1, ?2, ?3, ?4, NULL, NULL, ?5)",
                    {a.id, a.experiment_id, safe_file_name(text_of(*a.row, "file_name")),
                     text_of(*a.row, "file_path"), created.empty() ? now() : created}));
  }

  // Versions in ascending number, so the attachment row ends describing the newest.
  std::stable_sort(versions.begin(), versions.end(),
                   [&](const auto& a, const auto& b) { return number(a.row) < number(b.row); });

  // One buffer of kChunkBytes is reused for every version.
  std::vector<char> buffer(kChunkBytes);
  for (const auto& v : versions) {
    // The row is inserted first with size 0 and an empty sha256, and completed by the UPDATE below
    // once the content is stored.
    const std::string version_id = new_uuid();
    const std::string file_name = safe_file_name(text_of(*v.row, "file_name"));
    const std::string created = text_of(*v.row, "created_at");
    NEMBREL_TRY(db::execute(conn,
                            "INSERT INTO attachment_version (id, attachment_id, version_number, "
                            "file_name, size_bytes, sha256, note, created_at) "
                            "VALUES (?1, ?2, ?3, ?4, 0, '', ?5, ?6)",
                            {version_id, v.attachment_id, number(v.row), file_name,
                             optional_text(*v.row, "note"), created.empty() ? now() : created}));
    // The index found while planning; its size was checked then.
    zip_file_t* file = zip_fopen_index(archive_.get(), v.index, 0);
    if (!file) return zip_failure(archive_.get());
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> owner(file, zip_fclose);
    // Hashes the bytes and stores them as numbered chunks under the new version id.
    ChunkWriter writer(conn, version_id, file_name);
    NEMBREL_TRY(read_entry(file, v.entry, v.size, buffer,
                           [&](std::string_view bytes) { return writer.feed(bytes); }));
    auto stored = NEMBREL_TRY(writer.finish());
    // A content hash that differs from the recorded one stops the import with the entry named as
    // damaged.
    if (stored.sha256 != text_of(*v.row, "sha256")) {
      return fail(ErrorKind::InvalidInput, messages::backup_entry_damaged(v.entry));
    }
    // The type and the search text are found from the content, as when a file is added:
    // what the container says of them is not evidence.
    if (stored.mime_type == "application/pdf") {
      // Reads the stored content back, checked against its size and hash, to extract the text; a
      // PDF over the size limit keeps no text.
      stored.search_text =
          NEMBREL_TRY(stored_pdf_text(conn, version_id, stored.size, stored.sha256));
    }
    NEMBREL_TRY(db::execute(
        conn,
        "UPDATE attachment_version SET mime_type = ?1, size_bytes = ?2, "
        "sha256 = ?3, search_text = ?4 WHERE id = ?5",
        {stored.mime_type, stored.size, stored.sha256, stored.search_text, version_id}));
    // The attachment keeps the name the backup gives it (the one it was added under).
    NEMBREL_TRY(db::execute(conn,
                            "UPDATE attachment SET mime_type = ?1, size_bytes = ?2 WHERE id = ?3",
                            {stored.mime_type, stored.size, v.attachment_id}));
  }
  return success();
}

}  // namespace nembrel::attachments
