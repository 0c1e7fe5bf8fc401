/*
 * Creates this process's folder for opened copies under XDG_RUNTIME_DIR, and removes sibling
 * folders named after processes that have ended. copies_root first requires the runtime folder to
 * be an absolute path to an existing directory owned by the current user. The per-process folder
 * is named by getpid(), which is the name process_gone parses back.
 */
#include "nembrel_lib/commands/attachments/opened_copies.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

#include "nembrel_lib/commands/attachments/messages.h"
#include "nembrel_lib/platform/files.h"

namespace nembrel::attachments {
namespace {

namespace fs = std::filesystem;

// The runtime folder only: GLib would fall back to the cache folder, which outlives the
// session and is where decrypted copies must never pile up.
Result<fs::path> copies_root() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return fail(ErrorKind::File, messages::kNoRuntimeFolder);
  struct stat st {};
  if (::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return fail(ErrorKind::File, messages::kNoRuntimeFolder);
  }
  return fs::path(runtime) / "nembrel-attachments";
}

bool process_gone(std::string_view name) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // Only a name that parses as a whole positive pid counts: "123x" or "0" returns false, so such
  // entries are never removed.
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return false;
  // Signal 0 only probes for the process. Only ESRCH counts as gone; EPERM (a live process of
  // another user) keeps the folder.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

Result<fs::path> opened_copies_folder() {
  const fs::path folder = NEMBREL_TRY(copies_root()) / std::to_string(::getpid());
  NEMBREL_TRY(platform::create_private_dirs(folder));
  return folder;
}

void clear_stale_opened_copies() {
  auto root = copies_root();
  if (!root) return;
  std::error_code ec;
  for (fs::directory_iterator it(*root, ec), end; !ec && it != end; it.increment(ec)) {
    if (process_gone(it->path().filename().string())) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

}  // namespace nembrel::attachments
