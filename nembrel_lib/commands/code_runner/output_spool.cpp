/*
 * Collects one stream under a mutex. append counts every byte and feeds the UTF-8 check, and keeps
 * bytes in memory up to the limit. Past the limit, spill moves the memory into an unlinked
 * temporary file, and later bytes are written there. copy_to then replays whichever store is in
 * use into a log descriptor.
 */
#include "nembrel_lib/commands/code_runner/output_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "nembrel_lib/platform/fd.h"

namespace nembrel::commands::code_runner {
OutputSpool::~OutputSpool() {
  if (file_ >= 0) ::close(file_);
}

bool OutputSpool::spill() {
  std::string pattern = (temp_dir_ / ".nembrel-spool-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // O_CLOEXEC keeps the spool's descriptor out of child processes started later.
  file_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (file_ < 0) return false;
  ::unlink(name.data());  // nameless from now on: nothing to clean up
  if (!platform::write_all(file_, memory_)) return false;
  std::string().swap(memory_);
  return true;
}

void OutputSpool::seal() {
  std::lock_guard lock(mutex_);
  sealed_ = true;
}

bool OutputSpool::valid_utf8() const {
  std::lock_guard lock(mutex_);
  return utf8_.valid() && !lost_;
}

uint64_t OutputSpool::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

void OutputSpool::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  utf8_.feed(bytes);
  size_ += bytes.size();
  // Size and the UTF-8 check still take bytes once storage has failed; valid_utf8 then answers
  // false through lost_.
  if (lost_) return;
  if (file_ < 0 && memory_.size() + bytes.size() <= kMemoryLimit) {
    memory_.append(bytes);
    return;
  }
  if (file_ < 0 && !spill()) {
    lost_ = true;
    return;
  }
  if (!platform::write_all(file_, bytes)) lost_ = true;
}

bool OutputSpool::copy_to(int fd) {
  std::lock_guard lock(mutex_);
  if (file_ < 0) return platform::write_all(fd, memory_);
  // Rewinds because the appends left the offset at the end; a read from there would copy nothing.
  if (::lseek(file_, 0, SEEK_SET) != 0) return false;
  std::vector<char> buffer(256 * 1024);
  while (true) {
    ssize_t n = ::read(file_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!platform::write_all(fd, std::string_view(buffer.data(), static_cast<size_t>(n)))) {
      return false;
    }
  }
}

}  // namespace nembrel::commands::code_runner
