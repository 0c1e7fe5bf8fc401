// Attachments: files of an experiment kept inside the encrypted store, every replaced file
// kept as an earlier numbered version. The back end reads and writes the files itself: their
// bytes never cross the bridge, and they move through memory one chunk at a time.
//
// Adding runs the dialog first, without the store, then one write phase that streams the file
// in: a file that changes while it is read, or any failure, leaves nothing behind. Exporting
// writes to a temporary file beside the target and renames it into place only when the whole
// content has been checked against its recorded hash.
#include <gio/gio.h>

#include <filesystem>

#include "nembrel_lib/commands/attachments/content.h"
#include "nembrel_lib/commands/attachments/messages.h"
#include "nembrel_lib/commands/attachments/opened_copies.h"
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/platform/streamed_file.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/utf8.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands {
namespace {

namespace fs = std::filesystem;

struct AttachmentAddInput {
  std::string experiment_id;
  std::optional<std::string> path;
  static constexpr auto fields =
      std::tuple{field("experimentId", &AttachmentAddInput::experiment_id),
                 field("path", &AttachmentAddInput::path)};
};

struct AttachmentAddVersionInput {
  std::string attachment_id;
  std::optional<std::string> path;
  std::optional<std::string> note;
  static constexpr auto fields =
      std::tuple{field("attachmentId", &AttachmentAddVersionInput::attachment_id),
                 field("path", &AttachmentAddVersionInput::path),
                 field("note", &AttachmentAddVersionInput::note)};
};

struct AttachmentIdArg {
  std::string attachment_id;
  static constexpr auto fields = std::tuple{field("attachmentId", &AttachmentIdArg::attachment_id)};
};

struct AttachmentExportInput {
  std::string version_id;
  std::optional<std::string> path;
  static constexpr auto fields = std::tuple{field("versionId", &AttachmentExportInput::version_id),
                                            field("path", &AttachmentExportInput::path)};
};

// The list row: the attachment with its number of versions, its newest version's id and the
// time of that version.
constexpr std::string_view kAttachmentColumns =
    "SELECT a.*, "
    "(SELECT COUNT(*) FROM attachment_version v WHERE v.attachment_id = a.id) AS version_count, "
    "(SELECT v.id FROM attachment_version v WHERE v.attachment_id = a.id "
    " ORDER BY v.version_number DESC LIMIT 1) AS latest_version_id, "
    "(SELECT v.created_at FROM attachment_version v WHERE v.attachment_id = a.id "
    " ORDER BY v.version_number DESC LIMIT 1) AS updated_at "
    "FROM attachment a ";

constexpr std::string_view kVersionColumns =
    "SELECT id, attachment_id, version_number, file_name, mime_type, size_bytes, sha256, note, "
    "created_at FROM attachment_version ";

Result<json::value> attachment_row(db::Connection& conn, const std::string& id) {
  static const std::string sql = std::string(kAttachmentColumns) + "WHERE a.id = ?1";
  auto row = NEMBREL_TRY(db::query_one(conn, sql, {id}));
  if (!row) return fail(ErrorKind::NotFound, messages::kAttachmentNotFound);
  return json::value(std::move(*row));
}

struct VersionInfo {
  std::string id;
  std::string file_name;
  std::string mime_type;
  int64_t size = 0;
  std::string sha256;
};

Result<VersionInfo> find_version(db::Connection& conn, const std::string& version_id) {
  auto row = NEMBREL_TRY(db::query_one(
      conn,
      "SELECT id, file_name, COALESCE(mime_type, '') AS mime_type, size_bytes, sha256 "
      "FROM attachment_version WHERE id = ?1",
      {version_id}));
  if (!row) return fail(ErrorKind::NotFound, messages::kAttachmentVersionNotFound);
  const auto& r = *row;
  return VersionInfo{std::string(r.at("id").as_string()),
                     attachments::safe_file_name(r.at("file_name").as_string()),
                     std::string(r.at("mime_type").as_string()), r.at("size_bytes").as_int64(),
                     std::string(r.at("sha256").as_string())};
}

// Inserts a version and streams the file into it; the attachment row then describes it.
Status add_version(Call& call, db::Connection& conn, const std::string& attachment_id,
                   int64_t number, attachments::SourceFile& source,
                   const std::optional<std::string>& note, const std::string& at) {
  const std::string version_id = new_uuid();
  NEMBREL_TRY(db::execute(conn,
                          "INSERT INTO attachment_version (id, attachment_id, version_number, "
                          "file_name, size_bytes, sha256, note, created_at) "
                          "VALUES (?1, ?2, ?3, ?4, 0, '', ?5, ?6)",
                          {version_id, attachment_id, number, source.file_name, note, at}));
  attachments::Progress progress(call.app.host, "add", source.file_name,
                                 static_cast<uint64_t>(source.st.st_size));
  auto stored = NEMBREL_TRY(attachments::store_file(conn, version_id, source, progress));
  NEMBREL_TRY(
      db::execute(conn,
                  "UPDATE attachment_version SET mime_type = ?1, size_bytes = ?2, "
                  "sha256 = ?3, search_text = ?4 WHERE id = ?5",
                  {stored.mime_type, stored.size, stored.sha256, stored.search_text, version_id}));
  // The attachment keeps the name it was added under: a new version read from a file of another
  // name is still the same document to the user. Each version keeps its own file's name.
  NEMBREL_TRY(db::execute(conn,
                          "UPDATE attachment SET file_path = ?1, mime_type = ?2, size_bytes = ?3 "
                          "WHERE id = ?4",
                          {source.path, stored.mime_type, stored.size, attachment_id}));
  return success();
}

std::optional<std::string> ask_open_file(Call& call, const std::string& title) {
  return call.app.host.show_dialog({.kind = host::DialogKind::OpenFile, .title = title});
}

// Without a path the host asks for the file; cancelling replies null and writes nothing.
Result<json::value> attachment_add(Call& call, const AttachmentAddInput& args) {
  auto path = args.path ? args.path : ask_open_file(call, "Allega file");
  if (!path) return json::value(nullptr);
  auto source = NEMBREL_TRY(attachments::open_source(*path));
  return call.write([&](db::Connection& conn) -> Result<json::value> {
    auto experiment = NEMBREL_TRY(
        db::query_one(conn, "SELECT id FROM experiment WHERE id = ?1", {args.experiment_id}));
    if (!experiment) return fail(ErrorKind::NotFound, messages::kExperimentNotFound);
    const std::string id = new_uuid();
    const std::string at = now();
    NEMBREL_TRY(db::execute(conn,
                            "INSERT INTO attachment (id, experiment_id, file_name, file_path, "
                            "mime_type, size_bytes, created_at) "
                            "VALUES (?1, ?2, ?3, ?4, NULL, NULL, ?5)",
                            {id, args.experiment_id, source.file_name, source.path, at}));
    NEMBREL_TRY(add_version(call, conn, id, 1, source, std::nullopt, at));
    return attachment_row(conn, id);
  });
}

Result<json::value> attachment_add_version(Call& call, const AttachmentAddVersionInput& args) {
  auto known = NEMBREL_TRY(call.read([&](db::Connection& conn) {
    return db::query_one(conn, "SELECT id FROM attachment WHERE id = ?1", {args.attachment_id});
  }));
  if (!known) return fail(ErrorKind::NotFound, messages::kAttachmentNotFound);
  auto path = args.path ? args.path : ask_open_file(call, "Nuova versione");
  if (!path) return json::value(nullptr);
  auto source = NEMBREL_TRY(attachments::open_source(*path));
  std::optional<std::string> note = args.note;
  if (note && note->find_first_not_of(" \t\r\n") == std::string::npos) note.reset();
  return call.write([&](db::Connection& conn) -> Result<json::value> {
    auto next = NEMBREL_TRY(
        db::query_one(conn,
                      "SELECT COALESCE(MAX(version_number), 0) + 1 AS n FROM attachment_version "
                      "WHERE attachment_id = ?1",
                      {args.attachment_id}));
    auto exists = NEMBREL_TRY(
        db::query_one(conn, "SELECT id FROM attachment WHERE id = ?1", {args.attachment_id}));
    if (!exists) return fail(ErrorKind::NotFound, messages::kAttachmentNotFound);
    const int64_t number = next ? next->at("n").as_int64() : 1;
    NEMBREL_TRY(add_version(call, conn, args.attachment_id, number, source, note, now()));
    return attachment_row(conn, args.attachment_id);
  });
}

Result<json::value> attachment_list(Call& call, const ExperimentIdArg& args) {
  static const std::string sql =
      std::string(kAttachmentColumns) + "WHERE a.experiment_id = ?1 ORDER BY a.created_at DESC";
  return NEMBREL_TRY(db::query_all(call.db(), sql, {args.experiment_id}));
}

Result<json::value> attachment_versions(Call& call, const AttachmentIdArg& args) {
  static const std::string sql =
      std::string(kVersionColumns) + "WHERE attachment_id = ?1 ORDER BY version_number DESC";
  return NEMBREL_TRY(db::query_all(call.db(), sql, {args.attachment_id}));
}

// Streams a version into `path` through a temporary file renamed into place.
Status export_to(Call& call, const VersionInfo& version, const std::string& path) {
  attachments::Progress progress(call.app.host, "export", version.file_name,
                                 static_cast<uint64_t>(version.size));
  return platform::write_file_with(path, [&](int fd) -> Status {
    return call.read([&](db::Connection& conn) {
      return attachments::copy_version(conn, version.id, version.size, version.sha256, fd,
                                       progress);
    });
  });
}

// Without a path the host asks where to save; cancelling replies {"ok": false}.
Result<json::value> attachment_export(Call& call, const AttachmentExportInput& args) {
  auto version = NEMBREL_TRY(
      call.read([&](db::Connection& conn) { return find_version(conn, args.version_id); }));
  auto path = args.path ? args.path
                        : call.app.host.show_dialog({.kind = host::DialogKind::SaveFile,
                                                     .title = "Salva con nome",
                                                     .default_name = version.file_name});
  if (!path) return json::object{{"ok", false}};
  NEMBREL_TRY(export_to(call, version, *path));
  return json::object{{"filePath", *path}, {"ok", true}};
}

// A private copy under the runtime folder (opened_copies.h), opened with the desktop's
// default application.
Result<json::value> attachment_open(Call& call, const VersionIdArg& args) {
  auto version = NEMBREL_TRY(
      call.read([&](db::Connection& conn) { return find_version(conn, args.version_id); }));
  const fs::path folder = NEMBREL_TRY(attachments::opened_copies_folder()) / version.id;
  NEMBREL_TRY(platform::create_private_dirs(folder));
  const fs::path file = folder / version.file_name;
  attachments::Progress progress(call.app.host, "export", version.file_name,
                                 static_cast<uint64_t>(version.size));
  NEMBREL_TRY(platform::write_file_with(file.string(),
                                        [&](int fd) -> Status {
                                          return call.read([&](db::Connection& conn) {
                                            return attachments::copy_version(
                                                conn, version.id, version.size, version.sha256, fd,
                                                progress);
                                          });
                                        },
                                        {.new_file = 0600, .keep_existing = false}));
  GError* error = nullptr;
  char* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (!uri) {
    std::string text = error ? error->message : messages::kNoDefaultApplication;
    if (error) g_error_free(error);
    return fail(ErrorKind::File, text);
  }
  std::unique_ptr<char, decltype(&g_free)> uri_owner(uri, g_free);
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::string text = error ? error->message : messages::kNoDefaultApplication;
    if (error) g_error_free(error);
    return fail(ErrorKind::File, text);
  }
  return json::object{{"filePath", file.string()}, {"ok", true}};
}

// ---- preview ----

constexpr int64_t kImagePreviewLimit = int64_t{16} << 20;
constexpr size_t kTextPreviewLines = 200;
constexpr size_t kTextPreviewBytes = size_t{256} << 10;

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) |
                       (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint32_t(uint8_t(bytes[i + 2]));
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i < bytes.size()) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool is_previewable_image(std::string_view mime) {
  return mime == "image/png" || mime == "image/jpeg" || mime == "image/svg+xml" ||
         mime == "image/webp";
}

// What the panel shows inline: an image (as a data URL, up to 16 MiB) or the first 200 lines
// of a text; {"kind": "none"} for anything else, which the user opens instead.
Result<json::value> attachment_preview(Call& call, const VersionIdArg& args) {
  return call.read([&](db::Connection& conn) -> Result<json::value> {
    auto version = NEMBREL_TRY(find_version(conn, args.version_id));
    json::object reply{{"mimeType", version.mime_type}};
    if (is_previewable_image(version.mime_type) && version.size <= kImagePreviewLimit) {
      std::string bytes;
      NEMBREL_TRY(attachments::read_version(conn, version.id, version.size, version.sha256,
                                            [&](std::string_view chunk) -> Status {
                                              bytes.append(chunk);
                                              return success();
                                            }));
      reply["kind"] = "image";
      reply["dataUrl"] = "data:" + version.mime_type + ";base64," + base64(bytes);
      return json::value(std::move(reply));
    }
    const bool text_like = version.mime_type.starts_with("text/") ||
                           version.mime_type == "application/json" ||
                           version.mime_type == "application/xml";
    if (!text_like) {
      reply["kind"] = "none";
      return json::value(std::move(reply));
    }
    // Reads only as far as the lines shown; the rest of the content is not touched.
    auto stmt = NEMBREL_TRY(db::Statement::prepare(
        conn,
        "SELECT data FROM attachment_chunk WHERE version_id = ?1 ORDER BY chunk_index LIMIT 1"));
    NEMBREL_TRY(stmt.bind({version.id}));
    std::string text;
    if (NEMBREL_TRY(stmt.step())) {
      const int n = sqlite3_column_bytes(stmt.handle(), 0);
      text.assign(static_cast<const char*>(sqlite3_column_blob(stmt.handle(), 0)),
                  static_cast<size_t>(n));
    }
    bool truncated = version.size > static_cast<int64_t>(text.size());
    size_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && ++lines == kTextPreviewLines) {
        truncated = truncated || i + 1 < text.size();
        text.resize(i + 1);
        break;
      }
    }
    if (text.size() > kTextPreviewBytes) {
      text.resize(kTextPreviewBytes);
      truncated = true;
    }
    reply["kind"] = "text";
    reply["text"] = to_valid_utf8(text);
    reply["truncated"] = truncated;
    return json::value(std::move(reply));
  });
}

struct AttachmentReadChunkInput {
  std::string version_id;
  int64_t index = 0;
  static constexpr auto fields =
      std::tuple{field("versionId", &AttachmentReadChunkInput::version_id),
                 field("index", &AttachmentReadChunkInput::index)};
};

// One stored chunk of a version, for a page that must hold the bytes itself (browser mode,
// where "Apri" becomes a download): the page asks for the chunks in order, so neither side
// ever builds a reply larger than one chunk. Each reply also describes the version, so the
// page learns the name, type, size and number of chunks from the first one.
Result<json::value> attachment_read_chunk(Call& call, const AttachmentReadChunkInput& args) {
  auto& conn = call.db();
  auto version = NEMBREL_TRY(find_version(conn, args.version_id));
  auto chunks = NEMBREL_TRY(db::query_one(
      conn, "SELECT COUNT(*) AS n FROM attachment_chunk WHERE version_id = ?1", {version.id}));
  const int64_t count = chunks ? chunks->at("n").as_int64() : 0;
  if (args.index < 0 || args.index >= std::max<int64_t>(count, 1)) {
    return fail(ErrorKind::InvalidInput,
                messages::invalid_input_field("attachment_read_chunk", "index", "out of range"));
  }
  std::string data;
  if (count > 0) {
    auto stmt = NEMBREL_TRY(db::Statement::prepare(
        conn, "SELECT data FROM attachment_chunk WHERE version_id = ?1 AND chunk_index = ?2"));
    NEMBREL_TRY(stmt.bind({version.id, args.index}));
    // Chunks are numbered from 0 without gaps; a missing one is damage, not the end.
    if (!NEMBREL_TRY(stmt.step())) return fail(ErrorKind::Store, messages::kAttachmentDamaged);
    data.assign(static_cast<const char*>(sqlite3_column_blob(stmt.handle(), 0)),
                static_cast<size_t>(sqlite3_column_bytes(stmt.handle(), 0)));
  }
  return json::object{{"chunkCount", std::max<int64_t>(count, 1)},
                      {"dataBase64", base64(data)},
                      {"fileName", version.file_name},
                      {"index", args.index},
                      {"mimeType", version.mime_type},
                      {"sha256", version.sha256},
                      {"size", version.size}};
}

// The versions and their chunks go by cascade, the search row with the next flush.
Result<json::value> attachment_delete(Call& call, const IdArg& args) {
  NEMBREL_TRY(db::execute(call.db(), "DELETE FROM attachment WHERE id = ?1", {args.id}));
  return ok_reply();
}

}  // namespace

void register_attachments(Registry& registry) {
  registry.add(command<AttachmentAddInput>("attachment_add", Access::Phased, attachment_add,
                                           {.writes = Writes::Yes}));
  registry.add(command<AttachmentAddVersionInput>("attachment_add_version", Access::Phased,
                                                  attachment_add_version, {.writes = Writes::Yes}));
  registry.add(command<ExperimentIdArg>("attachment_list", Access::Read, attachment_list));
  registry.add(command<AttachmentIdArg>("attachment_versions", Access::Read, attachment_versions));
  registry.add(
      command<AttachmentExportInput>("attachment_export", Access::Phased, attachment_export));
  registry.add(command<VersionIdArg>("attachment_open", Access::Phased, attachment_open));
  registry.add(command<VersionIdArg>("attachment_preview", Access::Phased, attachment_preview));
  registry.add(command<AttachmentReadChunkInput>("attachment_read_chunk", Access::Read,
                                                 attachment_read_chunk));
  registry.add(command<IdArg>("attachment_delete", Access::Write, attachment_delete));
}

}  // namespace nembrel::commands
