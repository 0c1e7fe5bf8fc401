// Whole-file reads and saves on real files: what is refused, and that a save is all or nothing.
#include "nembrel_lib/platform/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "nembrel_lib/util/messages.h"
#include "support/test_support.h"

namespace nembrel::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the umask for one test and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(ReadFile, RefusesWhatIsNotARegularFileAndWhatIsTooLarge) {
  testing::TempDir dir;
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir.path() / "link-to-fifo");
  const auto big = dir.path() / "big";
  std::ofstream(big) << std::string(1025, 'x');
  const auto exact = dir.path() / "exact";
  std::ofstream(exact) << std::string(1024, 'y');

  struct Case {
    fs::path path;
    std::string message;  // empty: the read succeeds
  };
  const Case cases[] = {
      {fifo, messages::kNotRegularFile},  // no writer: must not wait for one
      {dir.path() / "link-to-fifo", messages::kNotRegularFile},
      {"/dev/zero", messages::kNotRegularFile},  // endless: must not be read at all
      {dir.path(), messages::kNotRegularFile},
      {big, messages::file_too_large(1024)},
      {exact, ""},
      {dir.path() / "missing", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto read = read_file(c.path.string(), 1024);
    if (c.message.empty()) {
      ASSERT_TRUE(read.ok()) << c.path << ": " << read.message();
      EXPECT_EQ(read->size(), 1024u);
    } else {
      ASSERT_FALSE(read.ok()) << c.path;
      EXPECT_EQ(read.message(), c.message) << c.path;
      EXPECT_EQ(read.error().kind,
                c.path.filename() == "missing" ? ErrorKind::NotFound : ErrorKind::File)
          << c.path;
    }
  }
  EXPECT_EQ(messages::file_too_large(kScriptReadLimit), "Il file supera il limite di 64 MiB");
}

// A file that yields fewer bytes than its size said (one truncated while read; kernel
// attribute files, which report a page and hold a line, are the case a test can rely on) is a
// failure, not a reply padded with zero bytes.
TEST(ReadFile, FewerBytesThanTheSizeSaidIsAFailure) {
  const fs::path attribute = "/sys/devices/system/cpu/online";
  struct stat st {};
  if (::stat(attribute.c_str(), &st) != 0 || st.st_size <= 64) {
    GTEST_SKIP() << "no sysfs attribute that reports more than it holds";
  }
  auto read = read_file(attribute.string(), 1 << 20);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.message(), messages::kFileChangedWhileReading);
}

// An allocation that fails is a reply, never an exception that ends the process. Memory is
// capped in a child process so the test's own process keeps its normal limits.
TEST(ReadFile, RunningOutOfMemoryIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space cap";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space cap";
#endif
#endif
  testing::TempDir dir;
  const auto sparse = dir.path() / "sparse.bin";
  {
    std::ofstream out(sparse, std::ios::binary);
    out.seekp((1LL << 30) - 1);
    out.put('\0');
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit cap{256ULL << 20, 256ULL << 20};
    ::setrlimit(RLIMIT_AS, &cap);
    auto read = read_file(sparse.string(), 2ULL << 30);
    ::_exit(!read.ok() && read.message() == messages::kOutOfMemoryReading ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the read ended the process";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WriteFile, SavesKeepTheModeOrSetTheirOwnAndFollowLinks) {
  testing::TempDir dir;
  ScopedUmask umask(022);
  const auto script = dir.path() / "analisi.py";
  ASSERT_TRUE(write_file(script.string(), "nuovo\n").ok());
  EXPECT_EQ(mode_of(script), 0644u);

  ::chmod(script.c_str(), 0750);
  ASSERT_TRUE(write_file(script.string(), "secondo\n").ok());
  EXPECT_EQ(slurp(script), "secondo\n");
  EXPECT_EQ(mode_of(script), 0750u);  // the user's own bits survive a save

  const auto backup = dir.path() / "progetto.json";
  std::ofstream(backup) << "vecchio";
  ::chmod(backup.c_str(), 0644);
  ASSERT_TRUE(write_file(backup.string(), "{}", {.new_file = 0600, .keep_existing = false}).ok());
  EXPECT_EQ(mode_of(backup), 0600u);

  const auto link = dir.path() / "collegamento.py";
  fs::create_symlink(script, link);
  ASSERT_TRUE(write_file(link.string(), "via link\n").ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(script), "via link\n");

  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto refused = write_file(fifo.string(), "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), messages::kNotRegularFile);

  // No temporary file is left behind by any of these saves.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 4u);
}

TEST(CreatePrivateDirs, NewFoldersAreOwnerOnlyExistingOnesAreLeftAlone) {
  testing::TempDir dir;
  ScopedUmask umask(0);  // a permissive umask must not make our folders readable by others
  const auto mine = dir.path() / "dell-utente";
  fs::create_directory(mine);
  ::chmod(mine.c_str(), 0755);
  ASSERT_TRUE(create_private_dirs(mine / "a" / "b").ok());
  EXPECT_EQ(mode_of(mine), 0755u);
  EXPECT_EQ(mode_of(mine / "a"), 0700u);
  EXPECT_EQ(mode_of(mine / "a" / "b"), 0700u);
  ASSERT_TRUE(create_private_dirs(mine / "a" / "b").ok());  // existing: fine

  std::ofstream(dir.path() / "file") << "x";
  auto blocked = create_private_dirs(dir.path() / "file" / "sub");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.message(), "Not a directory");
}

}  // namespace
}  // namespace nembrel::platform
