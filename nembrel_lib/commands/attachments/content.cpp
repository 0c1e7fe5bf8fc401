/*
 * Stores attachment content in the database as chunks of kChunkBytes and reads it back.
 * ChunkWriter hashes the bytes with SHA-256, writes them as numbered rows of attachment_chunk, and
 * guesses the MIME type and a text prefix from the first chunk; store_file feeds it from a file
 * and checks the file did not change meanwhile. read_version checks chunk order, total size and
 * hash on the way out, and copy_version and stored_pdf_text build on it. PDF text comes from
 * poppler-glib, loaded at first use, and Progress reports large transfers to the host.
 */
#include "nembrel_lib/commands/attachments/content.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <openssl/evp.h>
#include <poppler.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "nembrel_lib/commands/attachments/messages.h"
#include "nembrel_lib/platform/files.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/utf8.h"

namespace nembrel::attachments {
namespace {

// Progress is worth showing only for content that takes a noticeable time to copy.
constexpr uint64_t kProgressThreshold = uint64_t{4} << 20;
// The shortest gap between two progress events.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
// A stored PDF is copied to memory to be read by poppler; past this size it keeps no text.
constexpr int64_t kStoredPdfTextLimit = int64_t{64} << 20;

// An errno value as a File error with the system's message.
Error system_failure(int err) {
  return Error{ErrorKind::File, std::generic_category().message(err)};
}

// Owns strings allocated by GLib, released with g_free.
struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

// Owns a GObject reference, dropped with g_object_unref.
struct GUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using GRef = std::unique_ptr<T, GUnref>;

// Any text/ type counts, plus the listed application types, matched exactly.
bool is_text_type(std::string_view mime) {
  if (mime.starts_with("text/")) return true;
  for (std::string_view t : {"application/json", "application/xml", "application/x-yaml",
                             "application/x-shellscript", "application/javascript"}) {
    if (mime == t) return true;
  }
  return false;
}

// Two lowercase hex digits per byte, high nibble first, e.g. 0xA3 gives "a3".
std::string hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// poppler-glib, loaded the first time a PDF is read. Linked outright, it would bring three dozen
// libraries (cairo, NSS, X11, image codecs) into every start of nembrel, a large share of the
// time to the first reply, while most runs never read a PDF.
struct Poppler {
  // Pointers typed from poppler's own declarations, so each call is checked against them at
  // compile time.
  decltype(&poppler_document_new_from_fd) document_new_from_fd;
  decltype(&poppler_document_get_n_pages) document_get_n_pages;
  decltype(&poppler_document_get_page) document_get_page;
  decltype(&poppler_page_get_text) page_get_text;
};

template <typename Fn>
bool resolve(void* handle, const char* name, Fn& slot) {
  // dlsym returns a void pointer, which is cast to the function type of the slot.
  slot = reinterpret_cast<Fn>(::dlsym(handle, name));
  return slot != nullptr;
}

std::optional<Poppler> load_poppler() {
  // Never unloaded: GObject types it registers live until the process ends.
  void* handle = ::dlopen("libpoppler-glib.so.8", RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::nullopt;
  Poppler p{};
  if (!resolve(handle, "poppler_document_new_from_fd", p.document_new_from_fd) ||
      !resolve(handle, "poppler_document_get_n_pages", p.document_get_n_pages) ||
      !resolve(handle, "poppler_document_get_page", p.document_get_page) ||
      !resolve(handle, "poppler_page_get_text", p.page_get_text)) {
    // A library missing any of the four functions counts as absent.
    return std::nullopt;
  }
  return p;
}

// Loaded once, thread-safely, and never changed after. Without the library PDFs keep no text,
// as unreadable ones do.
const Poppler* poppler() {
  static const std::optional<Poppler> loaded = load_poppler();
  return loaded ? &*loaded : nullptr;
}

// The leading text of a PDF, page by page, up to the search limit. A file poppler cannot read
// simply has no text: the attachment itself is still kept.
std::optional<std::string> pdf_text(int fd) {
  const Poppler* lib = poppler();
  if (!lib) return std::nullopt;
  // poppler takes and closes the descriptor it is given, so a duplicate is passed and the caller's
  // descriptor stays open. The duplicate shares its offset, which has to be rewound because
  // writing leaves it at the end.
  const int copy = ::dup(fd);
  if (copy < 0) return std::nullopt;
  if (::lseek(copy, 0, SEEK_SET) != 0) {
    ::close(copy);
    return std::nullopt;
  }
  GError* error = nullptr;
  // Takes the descriptor, and closes it with the document.
  GRef<PopplerDocument> doc(lib->document_new_from_fd(copy, nullptr, &error));
  if (!doc) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::string text;
  const int pages = lib->document_get_n_pages(doc.get());
  // Stops taking pages once the text reaches kSearchTextLimit; e.g. if page 3 passes it, later
  // pages are never read.
  for (int i = 0; i < pages && text.size() < kSearchTextLimit; ++i) {
    GRef<PopplerPage> page(lib->document_get_page(doc.get(), i));
    if (!page) continue;
    GText page_text(lib->page_get_text(page.get()));
    if (!page_text) continue;
    // Pages are separated by one newline.
    if (!text.empty()) text += '\n';
    text += page_text.get();
  }
  // Cut to the limit; to_valid_utf8 repairs a character the cut may split.
  if (text.size() > kSearchTextLimit) text.resize(kSearchTextLimit);
  return to_valid_utf8(text);
}

}  // namespace

// ---- progress ----

Progress::Progress(host::Host& host, std::string operation, std::string file_name, uint64_t total)
    : host_(&host),
      operation_(std::move(operation)),
      file_name_(std::move(file_name)),
      total_(total),
      enabled_(total > kProgressThreshold) {}

// One host event with the bytes done and total, the file name and the operation.
void Progress::send(uint64_t done) {
  host_->emit("attachment:progress", json::object{{"bytesDone", done},
                                                  {"bytesTotal", total_},
                                                  {"fileName", file_name_},
                                                  {"operation", operation_}});
}

// Does nothing for small content, and otherwise sends at most one event per kProgressInterval.
void Progress::advance(uint64_t done) {
  if (!enabled_) return;
  const auto at = std::chrono::steady_clock::now();
  if (at - last_ < kProgressInterval) return;
  last_ = at;
  send(done);
}

// Always reports the full total at the end, whatever the last timed event showed.
void Progress::finish() {
  if (enabled_) send(total_);
}

// ---- files ----

Result<SourceFile> open_source(const std::string& path) {
  // Refuses anything that is not a regular file; the status taken at open is kept for store_file's
  // change check.
  auto opened = NEMBREL_TRY(platform::open_regular_file(path));
  SourceFile source;
  source.fd = std::move(opened.fd);
  source.st = opened.st;
  source.path = path;
  // Only the last part of the path is kept as the attachment's name.
  source.file_name = safe_file_name(std::filesystem::path(path).filename().string());
  return source;
}

// Keeps the text after the last '/' and replaces NUL and backslash with '-', e.g. "a/b\c" gives
// "b-c"; an empty result, "." or ".." gives a fixed fallback name.
std::string safe_file_name(std::string_view name) {
  std::string out(name);
  if (auto slash = out.find_last_of('/'); slash != std::string::npos) out.erase(0, slash + 1);
  for (char& c : out) {
    if (c == '\0' || c == '\\') c = '-';
  }
  if (out.empty() || out == "." || out == "..") return "allegato";
  return to_valid_utf8(out);
}

// GLib guesses from both the name and the leading bytes; an unknown type becomes
// application/octet-stream.
std::string guess_mime_type(const std::string& file_name, std::string_view head) {
  gboolean uncertain = FALSE;
  GText type(g_content_type_guess(file_name.c_str(), reinterpret_cast<const guchar*>(head.data()),
                                  head.size(), &uncertain));
  if (!type) return "application/octet-stream";
  GText mime(g_content_type_get_mime_type(type.get()));
  return mime ? std::string(mime.get()) : std::string("application/octet-stream");
}

// ---- writing ----

struct ChunkWriter::Hash {
  // The digest context, kept behind a pointer and freed with the writer.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Hash() { EVP_MD_CTX_free(ctx); }
};

ChunkWriter::ChunkWriter(db::Connection& conn, std::string version_id, std::string file_name)
    : conn_(conn),
      version_id_(std::move(version_id)),
      file_name_(std::move(file_name)),
      hash_(std::make_unique<Hash>()) {
  // The buffer never grows past one chunk.
  buffer_.reserve(kChunkBytes);
  EVP_DigestInit_ex(hash_->ctx, EVP_sha256(), nullptr);
}

ChunkWriter::~ChunkWriter() = default;

Status ChunkWriter::flush_chunk() {
  // The type is guessed at the first flush, even an empty one from finish, so empty content gets a
  // type too.
  if (!mime_type_) {
    // The first chunk is what the type is guessed from, and a text file's searchable start.
    mime_type_ = guess_mime_type(file_name_, buffer_);
    if (is_text_type(*mime_type_)) {
      text_prefix_ = to_valid_utf8(std::string_view(buffer_).substr(0, kSearchTextLimit));
    }
  }
  if (buffer_.empty()) return success();
  auto stmt = NEMBREL_TRY(db::Statement::prepare(
      conn_, "INSERT INTO attachment_chunk (version_id, chunk_index, data) VALUES (?1, ?2, ?3)"));
  sqlite3_stmt* h = stmt.handle();
  // SQLITE_STATIC does not copy, so version_id_ and buffer_ must stay unchanged until step; the
  // buffer is cleared only afterwards.
  if (sqlite3_bind_text(h, 1, version_id_.data(), static_cast<int>(version_id_.size()),
                        SQLITE_STATIC) != SQLITE_OK ||
      sqlite3_bind_int64(h, 2, next_index_) != SQLITE_OK ||
      sqlite3_bind_blob64(h, 3, buffer_.data(), buffer_.size(), SQLITE_STATIC) != SQLITE_OK) {
    return fail(ErrorKind::Store, conn_.error_message());
  }
  NEMBREL_TRY(stmt.step());
  ++next_index_;
  buffer_.clear();
  return success();
}

// Every byte is hashed and counted at once, while storage waits for full chunks; e.g. two and a
// half chunks flush two and leave half buffered.
Status ChunkWriter::feed(std::string_view bytes) {
  EVP_DigestUpdate(hash_->ctx, bytes.data(), bytes.size());
  total_ += bytes.size();
  while (!bytes.empty()) {
    const size_t take = std::min(bytes.size(), kChunkBytes - buffer_.size());
    buffer_.append(bytes.data(), take);
    bytes.remove_prefix(take);
    if (buffer_.size() == kChunkBytes) NEMBREL_TRY(flush_chunk());
  }
  return success();
}

// Flushes whatever is left, then completes the hash; call it once, after the last feed.
Result<StoredContent> ChunkWriter::finish() {
  NEMBREL_TRY(flush_chunk());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(hash_->ctx, digest, &length);
  StoredContent out;
  out.size = static_cast<int64_t>(total_);
  out.sha256 = hex(digest, length);
  out.mime_type = mime_type_.value_or("application/octet-stream");
  out.search_text = text_prefix_;
  return out;
}

Result<StoredContent> store_file(db::Connection& conn, const std::string& version_id,
                                 SourceFile& source, Progress& progress) {
  ChunkWriter writer(conn, version_id, source.file_name);
  std::string buffer(kChunkBytes, '\0');
  // The size seen at open; the content must match it exactly.
  const auto expected = static_cast<uint64_t>(source.st.st_size);
  for (;;) {
    const ssize_t n = ::read(source.fd.get(), buffer.data(), buffer.size());
    // An interrupted read is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_failure(errno);
    if (n == 0) break;
    NEMBREL_TRY(writer.feed(std::string_view(buffer.data(), static_cast<size_t>(n))));
    // Stops as soon as the file has grown past its opening size, before reading the rest.
    if (writer.written() > expected)
      return fail(ErrorKind::File, messages::kFileChangedWhileReading);
    progress.advance(writer.written());
  }
  struct stat after {};
  if (::fstat(source.fd.get(), &after) != 0) return system_failure(errno);
  // The change time too: a writer can put the modification time back (touch -d), but
  // any change of content or of that time moves the change time.
  if (writer.written() != expected || after.st_size != source.st.st_size ||
      after.st_mtim.tv_sec != source.st.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != source.st.st_mtim.tv_nsec ||
      after.st_ctim.tv_sec != source.st.st_ctim.tv_sec ||
      after.st_ctim.tv_nsec != source.st.st_ctim.tv_nsec) {
    return fail(ErrorKind::File, messages::kFileChangedWhileReading);
  }
  auto stored = NEMBREL_TRY(writer.finish());
  // The text is taken from the source file itself, not from the stored chunks.
  if (stored.mime_type == "application/pdf") stored.search_text = pdf_text(source.fd.get());
  progress.finish();
  return stored;
}

// ---- reading ----

Status read_version(db::Connection& conn, const std::string& version_id, int64_t size,
                    std::string_view sha256, const std::function<Status(std::string_view)>& sink) {
  auto stmt = NEMBREL_TRY(db::Statement::prepare(
      conn,
      "SELECT chunk_index, data FROM attachment_chunk WHERE version_id = ?1 ORDER BY chunk_index"));
  NEMBREL_TRY(stmt.bind({version_id}));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> owner(ctx, EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  // Chunk indexes must run 0, 1, 2 and so on; a gap or a repeat means damage.
  int64_t expected_index = 0;
  int64_t total = 0;
  while (NEMBREL_TRY(stmt.step())) {
    if (sqlite3_column_int64(stmt.handle(), 0) != expected_index++) {
      return fail(ErrorKind::Store, messages::kAttachmentDamaged);
    }
    const void* data = sqlite3_column_blob(stmt.handle(), 1);
    const int n = sqlite3_column_bytes(stmt.handle(), 1);
    std::string_view bytes(static_cast<const char*>(data), static_cast<size_t>(n));
    EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
    total += n;
    // Checked before the sink is called, so no byte past size reaches it.
    if (total > size) return fail(ErrorKind::Store, messages::kAttachmentDamaged);
    NEMBREL_TRY(sink(bytes));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  // Content that is too short or has a different hash is reported damaged only after the sink has
  // seen it all.
  if (total != size || hex(digest, length) != sha256) {
    return fail(ErrorKind::Store, messages::kAttachmentDamaged);
  }
  return success();
}

Result<std::optional<std::string>> stored_pdf_text(db::Connection& conn,
                                                   const std::string& version_id, int64_t size,
                                                   std::string_view sha256) {
  // A PDF over the limit gets no text, which is an empty optional, not an error.
  if (size > kStoredPdfTextLimit) return std::optional<std::string>();
  // An anonymous file in memory: the decrypted content never reaches a disk.
  platform::UniqueFd fd(::memfd_create("nembrel-pdf", MFD_CLOEXEC));
  if (!fd) return system_failure(errno);
  NEMBREL_TRY(read_version(conn, version_id, size, sha256, [&](std::string_view bytes) -> Status {
    if (!platform::write_all(fd.get(), bytes)) return system_failure(errno);
    return success();
  }));
  // pdf_text duplicates the descriptor and rewinds it, so the written content is read from its
  // start.
  return pdf_text(fd.get());
}

// Streams the checked content into fd, reporting progress as bytes are written.
Status copy_version(db::Connection& conn, const std::string& version_id, int64_t size,
                    std::string_view sha256, int fd, Progress& progress) {
  uint64_t done = 0;
  NEMBREL_TRY(read_version(conn, version_id, size, sha256, [&](std::string_view bytes) -> Status {
    if (!platform::write_all(fd, bytes)) return system_failure(errno);
    done += bytes.size();
    progress.advance(done);
    return success();
  }));
  progress.finish();
  return success();
}

}  // namespace nembrel::attachments
