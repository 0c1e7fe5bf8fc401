#include "nembrel_lib/commands/attachments/backup_container.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <vector>

#include "nembrel_lib/commands/attachments/content.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::attachments {
namespace {

// A backup's JSON parts are read whole, like a plain backup file; the limit only keeps a
// hostile archive from claiming more memory than any real backup needs.
constexpr zip_uint64_t kJsonEntryLimit = zip_uint64_t{2} << 30;

constexpr std::string_view kProjectAttachments =
    "SELECT * FROM attachment WHERE experiment_id IN "
    "(SELECT id FROM experiment WHERE project_id = ?1)";
constexpr std::string_view kProjectAttachmentVersions =
    "SELECT id, attachment_id, version_number, file_name, mime_type, size_bytes, sha256, note, "
    "search_text, created_at FROM attachment_version WHERE attachment_id IN "
    "(SELECT a.id FROM attachment a JOIN experiment e ON e.id = a.experiment_id "
    "WHERE e.project_id = ?1)";

Error zip_failure(zip_t* archive) {
  return Error{ErrorKind::File, archive ? zip_strerror(archive) : "zip"};
}

Error open_failure(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return Error{ErrorKind::File, text};
}

std::string entry_name(std::string_view version_id) {
  return "attachments/" + std::string(version_id);
}

// One version's content as a zip source: the chunks are read from the store while the archive
// is being written, one at a time.
class VersionSource {
 public:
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
            chunk_ =
                std::string_view(static_cast<const char*>(sqlite3_column_blob(stmt_->handle(), 0)),
                                 static_cast<size_t>(sqlite3_column_bytes(stmt_->handle(), 0)));
            if (chunk_.empty()) continue;
          }
          const size_t take = std::min<zip_uint64_t>(chunk_.size(), len - written);
          std::memcpy(out + written, chunk_.data(), take);
          chunk_.remove_prefix(take);
          written += take;
        }
        done_ += written;
        return static_cast<zip_int64_t>(written);
      }
      case ZIP_SOURCE_CLOSE:
        chunk_ = {};
        stmt_.reset();
        return 0;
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
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t fail_with(int code) {
    zip_error_set(&error_, code, 0);
    return -1;
  }

  db::Connection& conn_;
  std::string version_id_;
  uint64_t size_;
  std::optional<db::Statement> stmt_;
  std::string_view chunk_;
  uint64_t done_ = 0;
  bool exhausted_ = false;
  zip_error_t error_;
};

struct Discard {
  void operator()(zip_t* archive) const {
    if (archive) zip_discard(archive);
  }
};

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
  json::object parts;
  parts["attachmentVersions"] =
      NEMBREL_TRY(db::query_all(conn, kProjectAttachmentVersions, {project_id}));
  parts["attachments"] = NEMBREL_TRY(db::query_all(conn, kProjectAttachments, {project_id}));
  const std::string parts_json = write_json(parts, JsonStyle::Pretty);

  // The sources must outlive the archive, which reads them when it is closed.
  std::vector<std::unique_ptr<VersionSource>> sources;
  int code = 0;
  std::unique_ptr<zip_t, Discard> archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!archive) return open_failure(code);

  NEMBREL_TRY(add_entry(archive.get(), kBackupJsonEntry,
                        zip_source_buffer(archive.get(), backup_json.data(), backup_json.size(), 0),
                        true));
  NEMBREL_TRY(add_entry(archive.get(), kAttachmentsEntry,
                        zip_source_buffer(archive.get(), parts_json.data(), parts_json.size(), 0),
                        true));
  for (const auto& v : parts["attachmentVersions"].as_array()) {
    const auto& version = v.as_object();
    const std::string id(version.at("id").as_string());
    const auto size = static_cast<uint64_t>(version.at("size_bytes").as_int64());
    auto& source = sources.emplace_back(std::make_unique<VersionSource>(conn, id, size));
    NEMBREL_TRY(add_entry(archive.get(), entry_name(id),
                          zip_source_function(archive.get(), VersionSource::callback, source.get()),
                          false));
  }
  // libzip writes to a temporary file beside the target and renames it into place on close.
  if (zip_close(archive.get()) != 0) return zip_failure(archive.get());
  archive.release();
  // A backup holds the whole project: readable by its owner only.
  if (::chmod(path.c_str(), 0600) != 0) {
    return Error{ErrorKind::File, std::strerror(errno)};
  }
  return success();
}

bool looks_like_container(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in.gcount() == 4 && std::memcmp(magic, "PK\x03\x04", 4) == 0;
}

void BackupContainer::Closer::operator()(zip* archive) const {
  if (archive) zip_discard(archive);
}

BackupContainer::BackupContainer(zip* archive) : archive_(archive) {}
BackupContainer::BackupContainer(BackupContainer&&) noexcept = default;
BackupContainer::~BackupContainer() = default;

Result<BackupContainer> BackupContainer::open(const std::string& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) return open_failure(code);
  return BackupContainer(archive);
}

Result<std::string> BackupContainer::entry_text(std::string_view name) {
  const zip_int64_t index = zip_name_locate(archive_.get(), std::string(name).c_str(), 0);
  if (index < 0) return std::string();
  zip_stat_t st;
  if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) {
    return zip_failure(archive_.get());
  }
  if (!(st.valid & ZIP_STAT_SIZE) || st.size > kJsonEntryLimit) {
    return fail(ErrorKind::InvalidInput, "backup entry too large: " + std::string(name));
  }
  zip_file_t* file = zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0);
  if (!file) return zip_failure(archive_.get());
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> owner(file, zip_fclose);
  std::string text(static_cast<size_t>(st.size), '\0');
  zip_uint64_t got = 0;
  while (got < st.size) {
    const zip_int64_t n = zip_fread(file, text.data() + got, st.size - got);
    if (n < 0) return Error{ErrorKind::File, zip_file_strerror(file)};
    if (n == 0) break;
    got += static_cast<zip_uint64_t>(n);
  }
  text.resize(static_cast<size_t>(got));
  return text;
}

Result<std::string> BackupContainer::backup_json() {
  const char* first = zip_get_name(archive_.get(), 0, ZIP_FL_ENC_RAW);
  if (!first || std::string_view(first) != kBackupJsonEntry) {
    return fail(ErrorKind::InvalidInput, "not a nembrel backup: backup.json must come first");
  }
  return entry_text(kBackupJsonEntry);
}

namespace {

const json::array kNone;

const json::array& array_at(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_array() ? v->get_array() : kNone;
}

std::string text_of(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

db::Param optional_text(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v && v->is_string()) return std::string_view(v->get_string());
  return nullptr;
}

}  // namespace

Status BackupContainer::import_attachments(
    db::Connection& conn, const std::map<std::string, std::string, std::less<>>& experiments) {
  const std::string text = NEMBREL_TRY(entry_text(kAttachmentsEntry));
  if (text.empty()) return success();
  auto parsed = NEMBREL_TRY(parse_json(text));
  if (!parsed.is_object()) return success();
  const auto& parts = parsed.get_object();

  // Old attachment id -> (new id, its versions so far).
  std::map<std::string, std::string, std::less<>> attachments;
  for (const auto& a : array_at(parts, "attachments")) {
    if (!a.is_object()) continue;
    const auto& row = a.get_object();
    auto experiment = experiments.find(text_of(row, "experiment_id"));
    if (experiment == experiments.end()) continue;
    const std::string id = new_uuid();
    attachments[text_of(row, "id")] = id;
    const std::string created = text_of(row, "created_at");
    NEMBREL_TRY(
        db::execute(conn,
                    "INSERT INTO attachment (id, experiment_id, file_name, file_path, "
                    "mime_type, size_bytes, created_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6)",
                    {id, experiment->second, safe_file_name(text_of(row, "file_name")),
                     text_of(row, "file_path"), optional_text(row, "mime_type"),
                     created.empty() ? now() : created}));
  }

  // Versions in ascending number, so the attachment row ends describing the newest.
  std::vector<const json::object*> versions;
  for (const auto& v : array_at(parts, "attachmentVersions")) {
    if (v.is_object()) versions.push_back(&v.get_object());
  }
  auto number = [](const json::object* o) {
    const auto* n = o->if_contains("version_number");
    return n && n->is_int64() ? n->get_int64() : int64_t{0};
  };
  std::stable_sort(versions.begin(), versions.end(),
                   [&](auto* a, auto* b) { return number(a) < number(b); });

  std::vector<char> buffer(kChunkBytes);
  for (const json::object* v : versions) {
    auto attachment = attachments.find(text_of(*v, "attachment_id"));
    if (attachment == attachments.end()) continue;
    const std::string name = entry_name(text_of(*v, "id"));
    const zip_int64_t index = zip_name_locate(archive_.get(), name.c_str(), 0);
    if (index < 0) {
      return fail(ErrorKind::InvalidInput, "backup entry missing: " + name);
    }
    const std::string version_id = new_uuid();
    const std::string file_name = safe_file_name(text_of(*v, "file_name"));
    const std::string created = text_of(*v, "created_at");
    NEMBREL_TRY(db::execute(conn,
                            "INSERT INTO attachment_version (id, attachment_id, version_number, "
                            "file_name, size_bytes, sha256, note, created_at) "
                            "VALUES (?1, ?2, ?3, ?4, 0, '', ?5, ?6)",
                            {version_id, attachment->second, number(v), file_name,
                             optional_text(*v, "note"), created.empty() ? now() : created}));
    zip_file_t* file = zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0);
    if (!file) return zip_failure(archive_.get());
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> owner(file, zip_fclose);
    ChunkWriter writer(conn, version_id, file_name);
    for (;;) {
      const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
      if (n < 0) return Error{ErrorKind::File, zip_file_strerror(file)};
      if (n == 0) break;
      NEMBREL_TRY(writer.feed(std::string_view(buffer.data(), static_cast<size_t>(n))));
    }
    auto stored = NEMBREL_TRY(writer.finish());
    if (stored.sha256 != text_of(*v, "sha256")) {
      return fail(ErrorKind::InvalidInput, "backup entry damaged: " + name);
    }
    const auto* recorded_mime = v->if_contains("mime_type");
    const std::string mime = recorded_mime && recorded_mime->is_string()
                                 ? std::string(recorded_mime->get_string())
                                 : stored.mime_type;
    NEMBREL_TRY(db::execute(
        conn,
        "UPDATE attachment_version SET mime_type = ?1, size_bytes = ?2, "
        "sha256 = ?3, search_text = ?4 WHERE id = ?5",
        {mime, stored.size, stored.sha256, optional_text(*v, "search_text"), version_id}));
    NEMBREL_TRY(db::execute(conn,
                            "UPDATE attachment SET file_name = ?1, mime_type = ?2, size_bytes = ?3 "
                            "WHERE id = ?4",
                            {file_name, mime, stored.size, attachment->second}));
  }
  return success();
}

}  // namespace nembrel::attachments
