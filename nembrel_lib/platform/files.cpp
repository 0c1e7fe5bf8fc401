#include "nembrel_lib/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "nembrel_lib/platform/fd.h"
#include "nembrel_lib/platform/streamed_file.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::platform {
namespace {

// A path that names nothing is a missing file to the caller; every other refusal is the file
// system's.
Error system_failure(int err) {
  return Error{err == ENOENT ? ErrorKind::NotFound : ErrorKind::File,
               std::generic_category().message(err)};
}

// Removes a temporary file unless it has been renamed into place.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// The file a save replaces: a symbolic link is resolved, so saving through it updates what it
// points to instead of turning the link into a plain file.
std::filesystem::path save_target(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec) return resolved;
  }
  return path;
}

}  // namespace

Result<OpenedFile> open_regular_file(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
  OpenedFile file;
  file.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.fd) return system_failure(errno);
  if (::fstat(file.fd.get(), &file.st) != 0) return system_failure(errno);
  if (!S_ISREG(file.st.st_mode)) return fail(ErrorKind::File, messages::kNotRegularFile);
  const int flags = ::fcntl(file.fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return system_failure(errno);
  }
  return file;
}

Result<std::string> read_contents(const OpenedFile& file, uint64_t max_bytes) {
  const auto size = static_cast<uint64_t>(file.st.st_size);
  if (size > max_bytes) return fail(ErrorKind::File, messages::file_too_large(max_bytes));

  std::string bytes;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return fail(ErrorKind::File, messages::kOutOfMemoryReading);
  } catch (const std::length_error&) {
    return fail(ErrorKind::File, messages::kOutOfMemoryReading);
  }
  size_t got = 0;
  while (got < bytes.size()) {
    // pread: whoever read the descriptor before (a look at the first bytes) moves nothing.
    const ssize_t n =
        ::pread(file.fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_failure(errno);
    if (n == 0) return fail(ErrorKind::File, messages::kFileChangedWhileReading);
    got += static_cast<size_t>(n);
  }
  // Bytes appended after fstat are left out: what is returned is the file as it was when
  // opened, which is complete for that moment.
  return bytes;
}

Result<std::string> read_file(const std::string& path, uint64_t max_bytes) {
  const auto file = NEMBREL_TRY(open_regular_file(path));
  return read_contents(file, max_bytes);
}

Status write_file(const std::string& path, std::string_view bytes, SaveMode mode) {
  return write_file_with(
      path,
      [&](int fd) -> Status {
        if (!write_all(fd, bytes)) return system_failure(errno);
        return success();
      },
      mode);
}

Status write_file_with(const std::string& path, const std::function<Status(int fd)>& fill,
                       SaveMode mode) {
  const std::filesystem::path target = save_target(path);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  struct stat existing {};
  bool exists = false;
  if (::stat(target.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) return fail(ErrorKind::File, messages::kNotRegularFile);
    exists = true;
  } else if (errno != ENOENT) {
    return system_failure(errno);
  }

  // A dot name keeps the half-written file out of the folder pickers' listings.
  std::filesystem::path temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    temp = folder / ("." + target.filename().string() + ".salva-" + new_uuid().substr(0, 8));
    fd = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.new_file));
    if (!fd && errno != EEXIST) return system_failure(errno);
  }
  if (!fd) return system_failure(EEXIST);
  TempFileGuard guard(temp);

  // Explicit bits: an existing file keeps exactly its own, whatever the umask says now.
  if (exists && mode.keep_existing && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
    return system_failure(errno);
  }
  NEMBREL_TRY(fill(fd.get()));
  if (::fsync(fd.get()) != 0) return system_failure(errno);
  fd.reset();  // after fsync, whose result already tells whether the bytes are on disk
  if (::rename(temp.c_str(), target.c_str()) != 0) return system_failure(errno);
  guard.release();

  // The rename itself reaches the disk with the folder. Its failure is not reported: the new
  // content has already replaced the old, and a failure would claim the opposite.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)::fsync(dir.get());
  return success();
}

Status create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return system_failure(ENOENT);
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      // The umask may have taken owner bits away; a new folder of ours is exactly 0700.
      if (::chmod(partial.c_str(), 0700) != 0) return system_failure(errno);
      continue;
    }
    if (errno != EEXIST) return system_failure(errno);
    struct stat st {};
    if (::stat(partial.c_str(), &st) != 0) return system_failure(errno);
    if (!S_ISDIR(st.st_mode)) return system_failure(ENOTDIR);
  }
  return success();
}

}  // namespace nembrel::platform
