// OutputSpool: one output stream of a script run, collected without holding it all in memory.
// The first kMemoryLimit bytes stay in memory; beyond that everything goes to an unnamed
// temporary file (created in the log folder and unlinked at once, so it vanishes with the
// process). While bytes arrive the spool checks that they form valid UTF-8, because a stream
// that is not valid UTF-8 contributes nothing to the run's log.
//
// append() runs on the child's drain thread, copy_to() and seal() on the watcher; they may
// overlap when a process the script left behind still holds the stream open, so each takes the
// spool's lock. Once sealed, the spool drops whatever still arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "nembrel_lib/util/utf8.h"

namespace nembrel::commands::code_runner {

class OutputSpool {
 public:
  static constexpr size_t kMemoryLimit = 1 << 20;

  explicit OutputSpool(std::filesystem::path temp_dir) : temp_dir_(std::move(temp_dir)) {}
  ~OutputSpool();
  OutputSpool(const OutputSpool&) = delete;
  OutputSpool& operator=(const OutputSpool&) = delete;

  void append(std::string_view bytes);
  // Stops collecting: bytes appended from now on are dropped.
  void seal();
  bool valid_utf8() const;
  uint64_t size() const;
  // Writes everything collected to `fd`. Returns false when a write fails.
  bool copy_to(int fd);

 private:
  bool spill();
  mutable std::mutex mutex_;
  bool sealed_ = false;
  std::filesystem::path temp_dir_;
  std::string memory_;
  int file_ = -1;      // the temporary file once memory_ is full
  bool lost_ = false;  // some bytes could not be kept (temporary file unavailable)
  uint64_t size_ = 0;
  Utf8Check utf8_;
};

}  // namespace nembrel::commands::code_runner
