// The command worker: one thread that runs calls from a queue, one at a time, in arrival
// order. Hosts hand calls to it so their own loop (GTK, HTTP, stdin) never waits on a
// command; a command that waits (dialog, child start, network) holds up only later calls.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "nembrel_lib/commands/registry.h"

namespace nembrel::commands {

class CommandWorker {
 public:
  using Done = std::function<void(Result<json::value>)>;

  CommandWorker(const Registry& registry, AppContext& ctx);
  // Finishes the queued calls, then joins the thread.
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Queues a call; `done` runs on the worker thread with the reply.
  void submit(std::string name, json::value args, Done done);
  // Runs every queued call, then stops the thread. Later submits are refused.
  void drain();

 private:
  struct Call {
    std::string name;
    json::value args;
    Done done;
  };
  void loop();

  const Registry& registry_;
  AppContext& ctx_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Call> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace nembrel::commands
