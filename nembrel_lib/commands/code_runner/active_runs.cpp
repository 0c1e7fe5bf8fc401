/*
 * Maps run ids to their child process and a stopped flag under one mutex; mark_stopped flags a run
 * and hands back its child, and remove later erases the run and reports the flag.
 */
#include "nembrel_lib/commands/code_runner/active_runs.h"

#include "nembrel_lib/platform/child_process.h"

namespace nembrel::commands::code_runner {

void ActiveRuns::add(const std::string& run_id, std::shared_ptr<platform::ChildProcess> child) {
  std::lock_guard lock(mutex_);
  // Assigning replaces any entry with the same id, which resets its stopped flag.
  runs_[run_id] = Entry{.child = std::move(child)};
}

bool ActiveRuns::remove(const std::string& run_id) {
  std::lock_guard lock(mutex_);
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return false;
  const bool stopped = it->second.stopped;
  runs_.erase(it);
  return stopped;
}

std::shared_ptr<platform::ChildProcess> ActiveRuns::mark_stopped(const std::string& run_id) {
  std::lock_guard lock(mutex_);
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return nullptr;
  it->second.stopped = true;
  return it->second.child;
}

}  // namespace nembrel::commands::code_runner
