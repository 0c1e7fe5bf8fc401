// The command workers: two threads, one per lane (registry.h), each running its calls from a
// queue one at a time in arrival order. Hosts hand calls here so their own loop (GTK, HTTP,
// stdin) never waits on a command; local commands never wait behind a slow server, and a
// command that waits (dialog, child start) holds up only later calls of its own lane.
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
  // Finishes the queued calls, then joins the threads.
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Queues a call on its command's lane; `done` runs on that lane's thread with the reply.
  void submit(std::string name, json::value args, Done done);
  // Runs every queued call, then stops the threads. Later submits are refused.
  void drain();

 private:
  struct Call {
    std::string name;
    json::value args;
    Done done;
  };

  // One queue and the thread that empties it.
  class Queue {
   public:
    Queue(const Registry& registry, AppContext& ctx);
    ~Queue();
    // Takes the call, or leaves it untouched and returns false once stopping.
    bool push(Call&& call);
    void drain();

   private:
    void loop();
    const Registry& registry_;
    AppContext& ctx_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Call> queue_;
    bool stopping_ = false;
    std::thread thread_;
  };

  const Registry& registry_;
  Queue local_;
  Queue network_;
};

}  // namespace nembrel::commands
