// Backups of projects that carry attachments: a zip container whose first entry,
// "backup.json", is the backup's JSON exactly as a plain backup file holds it; then
// "attachments.json" (the attachment rows and the version rows, content aside) and one stored
// entry "attachments/<version id>" per version. Entries are streamed in and out a chunk at a
// time, so files of any size never sit in memory whole.
//
// A container is outside input and may be crafted: the import trusts no size it declares.
// An entry named twice (in the archive or by two versions) is refused, the JSON entries are
// read only up to a fixed limit, every entry must hold exactly the size recorded for it, and
// the content's total must fit the free disk beside the store before anything is written.
//
// A project without attachments is still written as the plain JSON file, which every earlier
// reader understands; the import reads both forms.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "nembrel_lib/db/connection.h"
#include "nembrel_lib/platform/files.h"
#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/result.h"

struct zip;

namespace nembrel::attachments {

inline constexpr std::string_view kBackupJsonEntry = "backup.json";
inline constexpr std::string_view kAttachmentsEntry = "attachments.json";
// The largest JSON entry read: far above any real project's records, far below what would
// strain the machine. The export refuses to write a container its import would refuse.
inline constexpr uint64_t kJsonEntryLimit = uint64_t{256} << 20;

// Whether the project has anything a plain JSON backup would lose.
Result<bool> project_has_attachments(db::Connection& conn, const std::string& project_id);

// Writes the container at `path` (through a temporary file renamed into place, both created
// readable by their owner only): `backup_json` first, then the project's attachments read
// from the store through `conn`, so the caller's read phase is the one moment both show.
Status write_backup_container(db::Connection& conn, const std::string& project_id,
                              const std::string& path, std::string_view backup_json);

// True when the opened file starts like a zip archive.
bool looks_like_container(const platform::OpenedFile& file);

// A container opened for import.
class BackupContainer {
 public:
  // Takes the opened file: the archive is read from that descriptor, never from the path.
  static Result<BackupContainer> open(platform::OpenedFile file);
  BackupContainer(BackupContainer&&) noexcept;
  ~BackupContainer();

  // The text of the first entry, which must be "backup.json".
  Result<std::string> backup_json();

  // Adds the attachments of the container under the new experiments (old id -> new id),
  // with their versions and content, each version's SHA-256 checked against the recorded one
  // and its type and search text found again from the content. Runs in the caller's
  // transaction; the free disk is that of the folder holding `conn`'s database.
  Status import_attachments(db::Connection& conn,
                            const std::map<std::string, std::string, std::less<>>& experiments);

 private:
  struct Closer {
    void operator()(zip* archive) const;
  };
  explicit BackupContainer(zip* archive);
  Result<std::string> entry_text(std::string_view name);
  std::unique_ptr<zip, Closer> archive_;
};

}  // namespace nembrel::attachments
