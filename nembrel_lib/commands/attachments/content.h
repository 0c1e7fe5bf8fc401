// The content of attachment versions: streamed from a file (or any other source) into chunk
// rows of the store and back out, a chunk at a time, so memory stays bounded whatever the
// size of the file. Every version keeps its size and SHA-256, and reading it back checks both:
// a damaged store never yields a silently different file.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nembrel_lib/db/connection.h"
#include "nembrel_lib/host/host.h"
#include "nembrel_lib/platform/fd.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::attachments {

// One chunk row. Large enough that a file costs few rows, small enough to sit in memory.
inline constexpr size_t kChunkBytes = size_t{1} << 20;
// The text kept for search from one version (a text file's beginning, a PDF's first pages).
inline constexpr size_t kSearchTextLimit = size_t{1} << 20;

// Progress of a long copy as "attachment:progress" events {operation, fileName, bytesDone,
// bytesTotal}: only for content past a few megabytes, at most four times a second, and once
// at the end.
class Progress {
 public:
  Progress(host::Host& host, std::string operation, std::string file_name, uint64_t total);
  void advance(uint64_t done);
  void finish();

 private:
  void send(uint64_t done);
  host::Host* host_;
  std::string operation_;
  std::string file_name_;
  uint64_t total_;
  bool enabled_;
  std::chrono::steady_clock::time_point last_{};
};

// A file opened for adding: a regular file, checked on the open descriptor.
struct SourceFile {
  platform::UniqueFd fd;
  struct stat st {};
  std::string path;
  std::string file_name;  // the last component of the path
};

// Opens `path` without waiting on a FIFO or device; anything but a regular file is refused
// with a clear text, an unreadable one with the system's.
Result<SourceFile> open_source(const std::string& path);

// What a version's content turned out to be.
struct StoredContent {
  int64_t size = 0;
  std::string sha256;  // lower-case hex
  std::string mime_type;
  std::optional<std::string> search_text;
};

// Writes content into chunk rows of `version_id` as it arrives. The caller has inserted the
// version row and holds the transaction.
class ChunkWriter {
 public:
  ChunkWriter(db::Connection& conn, std::string version_id, std::string file_name);
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  Status feed(std::string_view bytes);
  // Writes the last chunk; the content's description (the search text of text files only:
  // other kinds are the caller's to extract).
  Result<StoredContent> finish();
  uint64_t written() const { return total_; }

 private:
  Status flush_chunk();
  db::Connection& conn_;
  std::string version_id_;
  std::string file_name_;
  std::string buffer_;
  int64_t next_index_ = 0;
  uint64_t total_ = 0;
  struct Hash;
  std::unique_ptr<Hash> hash_;
  std::optional<std::string> mime_type_;
  std::optional<std::string> text_prefix_;
};

// Streams the whole of `source` into `version_id`. A file that changes while it is read (its
// size or modification time moves, or it ends early) fails with nothing kept: the caller's
// transaction rolls back. PDFs get their text for search.
Result<StoredContent> store_file(db::Connection& conn, const std::string& version_id,
                                 SourceFile& source, Progress& progress);

// Writes the content of `version_id` to `fd`, checking the chunk order, the size and the
// SHA-256 recorded with the version.
Status copy_version(db::Connection& conn, const std::string& version_id, int64_t size,
                    std::string_view sha256, int fd, Progress& progress);

// Calls `sink` with each chunk of `version_id` in order, with the same checks as copy_version.
Status read_version(db::Connection& conn, const std::string& version_id, int64_t size,
                    std::string_view sha256, const std::function<Status(std::string_view)>& sink);

// The text for search of a stored PDF version, found from its content (up to a size past
// which a PDF is kept without search text); nullopt when there is none.
Result<std::optional<std::string>> stored_pdf_text(db::Connection& conn,
                                                   const std::string& version_id, int64_t size,
                                                   std::string_view sha256);

// GLib's guess from the name and the first bytes, as a MIME type.
std::string guess_mime_type(const std::string& file_name, std::string_view head);

// The name a version is saved under: the last path component, never empty, "." or "..".
std::string safe_file_name(std::string_view name);

}  // namespace nembrel::attachments
