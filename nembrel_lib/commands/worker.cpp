#include "nembrel_lib/commands/worker.h"

namespace nembrel::commands {

CommandWorker::CommandWorker(const Registry& registry, AppContext& ctx)
    : registry_(registry), ctx_(ctx), thread_([this] { loop(); }) {}

CommandWorker::~CommandWorker() { drain(); }

void CommandWorker::submit(std::string name, json::value args, Done done) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back({std::move(name), std::move(args), std::move(done)});
      ready_.notify_one();
      return;
    }
  }
  done(fail("the application is shutting down"));
}

void CommandWorker::drain() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ready_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void CommandWorker::loop() {
  for (;;) {
    Call call;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      call = std::move(queue_.front());
      queue_.pop_front();
    }
    call.done(dispatch(registry_, ctx_, call.name, call.args));
  }
}

}  // namespace nembrel::commands
