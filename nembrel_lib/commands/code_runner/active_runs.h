// ActiveRuns: the script runs this process is watching, by run id, so that code_stop_run can
// reach a run's child while its watcher waits for it.
//
// A run is added by start_run once its child has started and removed by its watcher once the
// child has exited; from then on it can no longer be stopped. Every member takes the object's
// own lock, held only for the map operation, so any thread may call any member.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace nembrel::platform {
class ChildProcess;
}

namespace nembrel::commands::code_runner {

class ActiveRuns {
 public:
  void add(const std::string& run_id, std::shared_ptr<platform::ChildProcess> child);
  // Forgets the run; returns true when the user asked to stop it meanwhile.
  bool remove(const std::string& run_id);
  // Marks the run stopped by the user and returns its child, or nullptr when this process is
  // not watching such a run (unknown, finished, or watched by another process).
  std::shared_ptr<platform::ChildProcess> mark_stopped(const std::string& run_id);

 private:
  struct Entry {
    std::shared_ptr<platform::ChildProcess> child;
    bool stopped = false;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> runs_;
};

}  // namespace nembrel::commands::code_runner
