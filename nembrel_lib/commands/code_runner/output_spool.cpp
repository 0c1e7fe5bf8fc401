#include "nembrel_lib/commands/code_runner/output_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "nembrel_lib/platform/fd.h"

namespace nembrel::commands::code_runner {
namespace {

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

}  // namespace

size_t Utf8Check::check(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (in(c, 0xC2, 0xDF)) {
      len = 2;
    } else if (in(c, 0xE0, 0xEF)) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (in(c, 0xF0, 0xF4)) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      error_ = true;
      return n;
    }
    for (size_t k = 1; k < len; ++k) {
      if (i + k >= n) return i;  // unfinished: the next chunk decides
      auto b = static_cast<unsigned char>(bytes[i + k]);
      if (k == 1 ? !in(b, lo, hi) : !in(b, 0x80, 0xBF)) {
        error_ = true;
        return n;
      }
    }
    i += len;
  }
  return n;
}

void Utf8Check::feed(std::string_view bytes) {
  if (error_ || bytes.empty()) return;
  if (!pending_.empty()) {
    // Complete the unfinished sequence with at most three more bytes, then go on in place.
    size_t take = std::min<size_t>(bytes.size(), 3);
    std::string joined = pending_ + std::string(bytes.substr(0, take));
    size_t done = check(joined);
    if (error_) return;
    if (done <= pending_.size()) {
      // Still unfinished (a tiny chunk): keep waiting.
      pending_ = joined.substr(done);
      if (pending_.size() > 3) error_ = true;
      return;
    }
    bytes.remove_prefix(done - pending_.size());
    pending_.clear();
  }
  size_t done = check(bytes);
  if (!error_) pending_ = std::string(bytes.substr(done));
}

OutputSpool::~OutputSpool() {
  if (file_ >= 0) ::close(file_);
}

bool OutputSpool::spill() {
  std::string pattern = (temp_dir_ / ".nembrel-spool-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  file_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (file_ < 0) return false;
  ::unlink(name.data());  // nameless from now on: nothing to clean up
  if (!platform::write_all(file_, memory_)) return false;
  std::string().swap(memory_);
  return true;
}

void OutputSpool::append(std::string_view bytes) {
  utf8_.feed(bytes);
  size_ += bytes.size();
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
  if (file_ < 0) return platform::write_all(fd, memory_);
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
