// Credential store on the freedesktop Secret Service through libsecret. Every call may block
// on D-Bus, so it is only used from the command worker or start-up, never from a UI thread.
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "nembrel_lib/platform/credential_store.h"
#include "nembrel_lib/util/messages.h"

namespace nembrel::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {"com.tarvane.nembrel.Secret",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretFree {
  void operator()(gchar* s) const { secret_password_free(s); }
};

struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};

Error to_error(GError* raw) {
  ErrorPtr error(raw);
  return fail(ErrorKind::Credentials,
              messages::keyring_error(error ? error->message : "unknown failure"));
}

// libsecret reports "nothing found" both for a missing item and for a locked collection it
// could not unlock. Ask the collection itself so that a locked keyring is a failure, not a
// silent "first start" that would mint a fresh key for an existing database.
Status check_default_collection_unlocked() {
  GError* raw = nullptr;
  std::unique_ptr<SecretService, ObjectUnref> service(
      secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
  if (!service) return to_error(raw);
  std::unique_ptr<SecretCollection, ObjectUnref> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  if (raw) return to_error(raw);
  if (collection && secret_collection_get_locked(collection.get())) {
    return fail(ErrorKind::Credentials, messages::kKeyringLocked);
  }
  return success();
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    const std::string s(service), a(account);
    GError* raw = nullptr;
    std::unique_ptr<gchar, SecretFree> secret(secret_password_lookup_sync(
        schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr));
    if (raw) return to_error(raw);
    if (secret) return std::optional<std::string>(secret.get());
    NEMBREL_TRY(check_default_collection_unlocked());
    return std::optional<std::string>();
  }

  Status write(std::string_view service, std::string_view account,
               std::string_view secret) override {
    const std::string s(service), a(account), value(secret);
    const std::string label = "nembrel: " + s + " / " + a;
    GError* raw = nullptr;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 value.c_str(), nullptr, &raw, "service", s.c_str(),
                                                 "account", a.c_str(), nullptr);
    if (!stored) return to_error(raw);
    return success();
  }

  Status remove(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* raw = nullptr;
    secret_password_clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(),
                               nullptr);
    if (raw) return to_error(raw);
    return success();
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace nembrel::platform
