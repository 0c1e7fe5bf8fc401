// The opt-in file credential store: one JSON object {service: {account: secret}} in a file of
// mode 0600 inside a 0700 folder. It is rewritten whole through a temporary file and a rename,
// so a crash never leaves it half-written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "nembrel_lib/platform/credential_store.h"
#include "nembrel_lib/platform/fd.h"
#include "nembrel_lib/platform/files.h"
#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/messages.h"

namespace nembrel::platform {
namespace {

// Reads errno, so it must be called right after the failing system call, before anything can
// overwrite it.
Error os_error(const std::string& what) {
  return fail(ErrorKind::Credentials,
              messages::credential_file_error(what + ": " + std::strerror(errno)));
}

// Each public call holds the mutex through a whole load, change and save, and the file is reread
// every time; a change another process writes between one call's load and save is overwritten.
class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path dir)
      : dir_(std::move(dir)), file_(dir_ / "credentials.json") {}

  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto all = NEMBREL_TRY(load());
    auto* accounts = all.if_contains(service);
    // A service value that is not an object, or an account value that is not a string, reads as
    // missing rather than as damage.
    if (!accounts || !accounts->is_object()) return std::optional<std::string>();
    auto* secret = accounts->as_object().if_contains(account);
    if (!secret || !secret->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(secret->as_string()));
  }

  Status write(std::string_view service, std::string_view account,
               std::string_view secret) override {
    std::lock_guard lock(mutex_);
    auto all = NEMBREL_TRY(load());
    auto& accounts = all[service];
    if (!accounts.is_object()) accounts = json::object();
    accounts.as_object()[account] = json::string(secret);
    return save(all);
  }

  Status remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto all = NEMBREL_TRY(load());
    // The file is saved even when nothing was removed, so removing from a missing file creates it
    // holding an empty object.
    if (auto* accounts = all.if_contains(service); accounts && accounts->is_object()) {
      accounts->as_object().erase(account);
    }
    return save(all);
  }

 private:
  Result<json::object> load() {
    std::error_code missing;
    // Only a confirmed absence means no entries; if exists itself fails, the read is tried and its
    // error reported.
    if (!std::filesystem::exists(file_, missing) && !missing) return json::object();
    auto text = read_file(file_.string());
    if (!text)
      return fail(
          ErrorKind::Credentials,
          messages::credential_file_error("cannot read " + file_.string() + ": " + text.message()));
    auto parsed = parse_json(*text);
    // Non-JSON text or a non-object top level fails every call, so a damaged file is never
    // overwritten by a write.
    if (!parsed || !parsed->is_object()) {
      return fail(ErrorKind::Credentials,
                  messages::credential_file_error(file_.string() + " is damaged"));
    }
    return std::move(parsed.value().as_object());
  }

  Status save(const json::object& all) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) return fail(ErrorKind::Credentials, messages::credential_file_error(ec.message()));
    ::chmod(dir_.c_str(), 0700);
    const auto tmp = file_.string() + ".tmp";
    const std::string text = write_json(all, JsonStyle::Pretty);
    bool written = false;
    {
      UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      if (!fd) return os_error("cannot write " + tmp);
      ::fchmod(fd.get(), 0600);
      // fsync before rename puts the new bytes on disk first; the block closes the descriptor
      // before the rename.
      written = write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
    }
    if (!written || ::rename(tmp.c_str(), file_.c_str()) != 0) {
      return os_error("cannot replace " + file_.string());
    }
    return success();
  }

  std::mutex mutex_;
  std::filesystem::path dir_;
  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_file_credential_store(std::filesystem::path dir) {
  return std::make_unique<FileCredentialStore>(std::move(dir));
}

}  // namespace nembrel::platform
