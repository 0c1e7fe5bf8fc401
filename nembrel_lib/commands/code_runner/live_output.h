// LiveOutput: a running script's output shown while it runs. Text from both streams, in the
// order it arrives, is gathered and sent as "code:run-output" events ({runId, text}), at most
// one per kInterval, so a script printing thousands of lines a second costs the page a few
// events a second. The first text after a quiet spell goes out at once.
//
// The events are a view, not the record: the log still receives the whole standard output and
// then the whole standard error when the run ends. Each event's text is valid UTF-8 (a sequence
// split between two chunks is held until it completes; invalid bytes become U+FFFD), and a
// batch larger than kMaxBatch keeps only its end, after a line saying how much was left out.
//
// append() runs on the child's drain thread; a thread of the object's own emits. finish()
// sends what is left and joins that thread; the watcher calls it before it emits the run's
// status, so the last output always precedes "code:run-status". When the thread cannot be
// created, the run simply has no live output.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "nembrel_lib/host/host.h"

namespace nembrel::commands::code_runner {

// Returns the longest prefix of `carry` + `chunk` that ends on a sequence boundary, with every
// invalid sequence replaced by U+FFFD, and leaves in `carry` the unfinished sequence at its end
// (at most three bytes).
std::string take_complete_utf8(std::string& carry, std::string_view chunk);

// Cuts `text` to its last `limit` bytes at a character boundary, after a line naming how many
// bytes were dropped. `text` is valid UTF-8.
std::string keep_tail(std::string text, size_t limit);

class LiveOutput {
 public:
  enum class Stream { Out, Err };
  static constexpr std::chrono::milliseconds kInterval{200};
  static constexpr size_t kMaxBatch = 256 * 1024;

  LiveOutput(host::Host& host, std::string run_id);
  ~LiveOutput();
  LiveOutput(const LiveOutput&) = delete;
  LiveOutput& operator=(const LiveOutput&) = delete;

  void append(Stream stream, std::string_view bytes);
  void finish();

 private:
  void run(std::stop_token stop);
  void emit(std::string text);

  host::Host& host_;
  const std::string run_id_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::string pending_;
  std::string carry_out_;
  std::string carry_err_;
  std::jthread thread_;  // last: starts once everything above exists
};

}  // namespace nembrel::commands::code_runner
