/*
 * Runs each lane's queue on its own thread: submit picks the queue by the command's lane, push
 * appends under the mutex and wakes that thread, and loop takes one call at a time, dispatching
 * outside the lock so submits never wait on a running command. drain sets stopping_ and joins.
 */
#include "nembrel_lib/commands/worker.h"

#include "nembrel_lib/util/messages.h"

namespace nembrel::commands {

// thread_ is declared last, so it starts only after the mutex, queue and flag it uses exist.
CommandWorker::Queue::Queue(const Registry& registry, AppContext& ctx)
    : registry_(registry), ctx_(ctx), thread_([this] { loop(); }) {}

CommandWorker::Queue::~Queue() { drain(); }

bool CommandWorker::Queue::push(Call&& call) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(call));
  ready_.notify_one();
  return true;
}

void CommandWorker::Queue::drain() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ready_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void CommandWorker::Queue::loop() {
  for (;;) {
    Call call;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Exits only on an empty queue, so calls queued before drain still run.
      if (queue_.empty()) return;
      call = std::move(queue_.front());
      queue_.pop_front();
    }
    call.done(dispatch(registry_, ctx_, call.name, call.args));
  }
}

CommandWorker::CommandWorker(const Registry& registry, AppContext& ctx)
    : registry_(registry), local_(registry, ctx), network_(registry, ctx) {}

CommandWorker::~CommandWorker() { drain(); }

void CommandWorker::submit(std::string name, json::value args, Done done) {
  Queue& queue = lane_of(registry_, name) == Lane::Network ? network_ : local_;
  Call call{std::move(name), std::move(args), std::move(done)};
  // A refused call is left intact, so its done runs here on the caller's thread.
  if (!queue.push(std::move(call))) call.done(fail(ErrorKind::Internal, messages::kShuttingDown));
}

void CommandWorker::drain() {
  local_.drain();
  network_.drain();
}

}  // namespace nembrel::commands
