// Reading and writing a whole file, with the system's own text on failure, and the private
// folders and files the application keeps its data in.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "nembrel_lib/platform/fd.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::platform {

inline constexpr uint64_t kNoReadLimit = std::numeric_limits<uint64_t>::max();
// Scripts and run logs travel whole to the interface's editor; a file past this size is a
// mistake (a data file picked by accident), and reading it would only stall the worker.
inline constexpr uint64_t kScriptReadLimit = uint64_t{64} << 20;

// A regular file opened for reading, with what fstat said of it once opened.
struct OpenedFile {
  UniqueFd fd;
  struct stat st {};
};

// Opens `path` for reading: anything but a regular file (a folder, a FIFO, a device) is
// refused at once without waiting on it, and the check is made on the opened descriptor, so
// a path swapped between a look and the open cannot slip through. Every read of a file the
// user chose goes through here; the descriptor is then read, never the path again. It is
// left blocking, as reads of a regular file are anyway.
Result<OpenedFile> open_regular_file(const std::string& path);

// The whole content of `file` from its first byte, as read_file describes.
Result<std::string> read_contents(const OpenedFile& file, uint64_t max_bytes = kNoReadLimit);

// The bytes of a regular file as they are. Anything else (a folder, a FIFO, a device) is
// refused at once without waiting on it, as is a file larger than `max_bytes`; the check is
// made on the opened descriptor, so a path swapped for something else between a look and the
// open cannot slip through. A file that shrinks while being read fails rather than returning
// a torn copy, and running out of memory is a failure value, never an exception. Other
// failures carry the system's text ("No such file or directory").
Result<std::string> read_file(const std::string& path, uint64_t max_bytes = kNoReadLimit);

// How write_file sets the saved file's permission bits.
struct SaveMode {
  mode_t new_file = 0644;     // a file that did not exist (reduced by the umask)
  bool keep_existing = true;  // an existing file keeps its own bits; false: `new_file` always
};

// Replaces the file's whole content with `bytes` so that it is either all old or all new: the
// bytes go to a temporary file in the same folder, reach the disk, and only then take the
// file's place by rename. On any failure (a full disk, a quota) the temporary file is removed
// and the original is left as it was. A symbolic link is followed, so the file it points to
// is the one replaced. An existing target that is not a regular file is refused.
Status write_file(const std::string& path, std::string_view bytes, SaveMode mode = {});

// Creates `dir` with its missing parents, each new folder with mode 0700 whatever the umask.
// Folders that already exist are left as the user made them. The failure is the system's text.
Status create_private_dirs(const std::filesystem::path& dir);

}  // namespace nembrel::platform
