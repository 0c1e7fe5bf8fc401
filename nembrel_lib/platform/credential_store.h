// Where secrets live: the database key and the servers' access tokens, each addressed by
// (service, account). Reading tells "no such entry" (nullopt) apart from a failure (Error),
// because a missing key means "first start" while a failure must stop the start.
//
// Implementations are safe to call from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nembrel_lib/util/result.h"

namespace nembrel::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<std::optional<std::string>> read(std::string_view service,
                                                  std::string_view account) = 0;
  virtual Status write(std::string_view service, std::string_view account,
                       std::string_view secret) = 0;
  // Removing an entry that does not exist is not a failure.
  virtual Status remove(std::string_view service, std::string_view account) = 0;
};

// Secrets held in memory only, for tests.
std::unique_ptr<CredentialStore> make_memory_credential_store();
// The desktop's Secret Service (gnome-keyring, KWallet) over D-Bus.
std::unique_ptr<CredentialStore> make_secret_service_store();
// A JSON file of mode 0600 in `dir` (created 0700). Weaker than a keyring: anyone who can read
// the user's files can read it. Only used when NEMBREL_KEYRING=file.
std::unique_ptr<CredentialStore> make_file_credential_store(std::filesystem::path dir);

// The store the application uses: the Secret Service, or the file store in the per-user
// configuration folder when NEMBREL_KEYRING=file.
Result<std::unique_ptr<CredentialStore>> default_credential_store();

}  // namespace nembrel::platform
