/*
 * Pairs a blocked asker with a later answer through pending entries keyed by a fresh uuid, under
 * one mutex and one condition variable. answer and cancel_all mark an entry answered and notify;
 * ask then takes its path and erases the entry.
 */
#include "nembrel_lib/hosts/dialog_broker.h"

#include "nembrel_lib/util/uuid.h"

namespace nembrel::host {

std::optional<std::string> DialogBroker::ask(
    const DialogRequest& request, const std::function<bool(const json::object&)>& announce) {
  const std::string id = new_uuid();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    pending_[id] = {};
  }
  json::object dialog = dialog_to_json(request);
  dialog["id"] = id;
  std::unique_lock lock(mutex_);
  if (!closed_) {
    // The lock is released around announce so the callback can write without blocking answer or
    // cancel_all. If announce returns false, the wait is skipped and an empty path is returned.
    lock.unlock();
    const bool seen = announce(dialog);
    lock.lock();
    if (seen) changed_.wait(lock, [&] { return closed_ || pending_[id].answered; });
  }
  auto answer = std::move(pending_[id].path);
  pending_.erase(id);
  return answer;
}

bool DialogBroker::answer(const std::string& id, std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end() || it->second.answered) return false;
  it->second.answered = true;
  it->second.path = std::move(path);
  changed_.notify_all();
  return true;
}

bool DialogBroker::is_open(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  return it != pending_.end() && !it->second.answered;
}

void DialogBroker::cancel_all(bool forever) {
  std::lock_guard lock(mutex_);
  for (auto& [id, pending] : pending_) {
    if (!pending.answered) {
      pending.answered = true;
      pending.path.reset();
    }
  }
  if (forever) closed_ = true;
  changed_.notify_all();
}

}  // namespace nembrel::host
