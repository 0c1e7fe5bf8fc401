// Locked<T>: one mutex around a value, with poisoning. If an exception escapes while a guard is
// held, the guard marks the lock poisoned as it unwinds, and every later lock() fails with the
// poisoned-lock text: the value may have been left half-changed, so nobody may trust it again
// until the application restarts.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/result.h"

namespace nembrel {

template <typename T>
class Locked {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
    }
    T& operator*() const { return *owner_->value_; }
    T* operator->() const { return owner_->value_.get(); }

   private:
    friend class Locked;
    explicit Guard(Locked& owner)
        : lock_(owner.mutex_), owner_(&owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
    std::unique_lock<std::mutex> lock_;
    Locked* owner_;
    int exceptions_at_entry_;
  };

  Locked() : value_(std::make_unique<T>()) {}
  explicit Locked(std::unique_ptr<T> value) : value_(std::move(value)) {}

  // Blocks until the lock is free. Fails, without handing out the value, when poisoned.
  Result<Guard> lock() {
    Guard guard(*this);
    if (poisoned_) return fail(ErrorKind::Internal, messages::kPoisonedLock);
    return guard;
  }

  bool poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::unique_ptr<T> value_;
};

}  // namespace nembrel
