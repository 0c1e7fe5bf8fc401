#include "nembrel_lib/commands/code_runner/live_output.h"

#include <system_error>

#include "nembrel_lib/commands/code_runner/run_texts.h"
#include "nembrel_lib/util/utf8.h"

namespace nembrel::commands::code_runner {

std::string take_complete_utf8(std::string& carry, std::string_view chunk) {
  std::string bytes = std::move(carry);
  bytes.append(chunk);
  carry.clear();
  size_t i = 0;
  while (i < bytes.size()) {
    auto seq = decode_utf8(bytes, i);
    if (seq.status == Utf8Sequence::Status::Truncated) {
      carry = bytes.substr(i);
      bytes.resize(i);
      break;
    }
    i += seq.length;
  }
  return is_valid_utf8(bytes) ? bytes : to_valid_utf8(bytes);
}

std::string keep_tail(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = text.size() - limit;
  // Never start inside a character: skip continuation bytes (10xxxxxx).
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  return texts::live_output_omitted(cut) + text.substr(cut);
}

LiveOutput::LiveOutput(host::Host& host, std::string run_id)
    : host_(host), run_id_(std::move(run_id)) {
  try {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  } catch (const std::system_error&) {
    // No thread: append() still gathers, finish() sends it all at the end.
  }
}

LiveOutput::~LiveOutput() { finish(); }

void LiveOutput::append(Stream stream, std::string_view bytes) {
  std::string& carry = stream == Stream::Out ? carry_out_ : carry_err_;
  std::lock_guard lock(mutex_);
  pending_ += take_complete_utf8(carry, bytes);
  if (pending_.size() > 2 * kMaxBatch) pending_ = keep_tail(std::move(pending_), kMaxBatch);
  cv_.notify_all();
}

void LiveOutput::emit(std::string text) {
  if (text.empty()) return;
  try {
    host_.emit("code:run-output",
               json::object{{"runId", run_id_}, {"text", keep_tail(std::move(text), kMaxBatch)}});
  } catch (...) {
    // A lost batch only costs the live view some text; the log keeps all of it.
  }
}

void LiveOutput::run(std::stop_token stop) {
  auto last = std::chrono::steady_clock::now() - kInterval;
  std::unique_lock lock(mutex_);
  while (true) {
    cv_.wait(lock, stop, [&] { return !pending_.empty(); });
    if (stop.stop_requested()) return;
    // Let a burst gather until a full interval has passed since the last event.
    cv_.wait_until(lock, stop, last + kInterval, [] { return false; });
    if (stop.stop_requested()) return;
    std::string text = std::move(pending_);
    pending_.clear();
    lock.unlock();
    emit(std::move(text));
    last = std::chrono::steady_clock::now();
    lock.lock();
  }
}

void LiveOutput::finish() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = std::move(pending_);
    pending_.clear();
  }
  emit(std::move(text));
}

}  // namespace nembrel::commands::code_runner
