/*
 * Holds the memory-only store and the choice of the application's store, both keyed by the
 * (service, account) pair. default_credential_store reads NEMBREL_KEYRING afresh on each call, so
 * the choice follows the environment at that moment.
 */
#include "nembrel_lib/platform/credential_store.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "nembrel_lib/platform/paths.h"

namespace nembrel::platform {
namespace {

class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find({std::string(service), std::string(account)});
    if (it == secrets_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status write(std::string_view service, std::string_view account,
               std::string_view secret) override {
    std::lock_guard lock(mutex_);
    secrets_[{std::string(service), std::string(account)}] = std::string(secret);
    return success();
  }
  Status remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    // Erasing an absent pair changes nothing, so remove succeeds as the interface requires.
    secrets_.erase({std::string(service), std::string(account)});
    return success();
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_memory_credential_store() {
  return std::make_unique<MemoryCredentialStore>();
}

Result<std::unique_ptr<CredentialStore>> default_credential_store() {
  // Only the exact value "file" selects the file store; unset, empty or any other spelling, such
  // as "File", gives the Secret Service.
  const char* choice = std::getenv("NEMBREL_KEYRING");
  if (choice && std::string_view(choice) == "file") {
    auto dir = NEMBREL_TRY(app_config_dir());
    return make_file_credential_store(dir);
  }
  return make_secret_service_store();
}

}  // namespace nembrel::platform
