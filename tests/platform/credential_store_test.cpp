/*
 * Runs one shared read, write and remove sequence against the in-memory and file-backed credential
 * stores, then checks the file store's permissions and how it reports a damaged file, and runs a
 * shorter sequence against the session's Secret Service. Each store is handled through the
 * CredentialStore interface alone, so another backend can be checked by passing it to exercise.
 */
#include "nembrel_lib/platform/credential_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/test_support.h"

namespace nembrel::platform {
namespace {

// Shared script for any store. A read of an absent key succeeds with an empty optional. A second
// write to the same key replaces its value. Removing one account leaves its sibling under the same
// service intact. Removing a key that never existed still succeeds.
void exercise(CredentialStore& store) {
  auto missing = store.read("svc", "acct");
  ASSERT_TRUE(missing.ok()) << missing.message();
  EXPECT_FALSE(missing->has_value());
  ASSERT_TRUE(store.write("svc", "acct", "s3cret").ok());
  ASSERT_TRUE(store.write("svc", "other", "x").ok());
  ASSERT_TRUE(store.write("svc", "acct", "s3cret-2").ok());
  EXPECT_EQ(store.read("svc", "acct").value(), std::optional<std::string>("s3cret-2"));
  ASSERT_TRUE(store.remove("svc", "acct").ok());
  EXPECT_FALSE(store.read("svc", "acct")->has_value());
  EXPECT_EQ(store.read("svc", "other").value(), std::optional<std::string>("x"));
  EXPECT_TRUE(store.remove("svc", "never-there").ok());
}

TEST(CredentialStore, MemoryStore) { exercise(*make_memory_credential_store()); }

TEST(CredentialStore, FileStoreIsPrivateAndDistinguishesDamage) {
  testing::TempDir dir;
  const auto folder = dir.path() / "cfg";
  auto store = make_file_credential_store(folder);
  exercise(*store);
  struct stat st {};
  ASSERT_EQ(::stat((folder / "credentials.json").c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits so only permissions are compared: the file must be
  // owner read/write only and its folder owner-only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Invalid JSON must make a read fail with a message about damage, rather than reply ok with no
  // value as an absent key does.
  std::ofstream(folder / "credentials.json") << "{not json";
  auto damaged = store->read("svc", "other");
  ASSERT_FALSE(damaged.ok());
  EXPECT_NE(damaged.message().find("damaged"), std::string::npos);
}

// The real Secret Service; the test command runs the suite inside a D-Bus session with an
// unlocked gnome-keyring. Skipped only when no session bus exists at all.
TEST(CredentialStore, SecretService) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
  auto store = make_secret_service_store();
  // The process id keeps parallel runs of the suite off each other's entries in the shared session
  // store.
  const std::string service = "com.tarvane.nembrel.test-" + std::to_string(::getpid());
  auto missing = store->read(service, "acct");
  ASSERT_TRUE(missing.ok()) << missing.message();
  EXPECT_FALSE(missing->has_value());
  ASSERT_TRUE(store->write(service, "acct", "tok").ok());
  EXPECT_EQ(store->read(service, "acct").value(), std::optional<std::string>("tok"));
  ASSERT_TRUE(store->remove(service, "acct").ok());
  EXPECT_FALSE(store->read(service, "acct")->has_value());
}

}  // namespace
}  // namespace nembrel::platform
