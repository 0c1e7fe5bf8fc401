// Dialogs answered by someone else than the thread that asks: the worker asks and blocks, a
// page (browser mode) or a client (stdio) answers once by id. A dialog nobody can answer any
// more (the page went away, the host is stopping) counts as cancelled, so the worker never
// stays blocked.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "nembrel_lib/host/host.h"

namespace nembrel::host {

class DialogBroker {
 public:
  // Registers a dialog, hands its id and JSON form to `announce` (which returns false when
  // nobody can see it: then it is cancelled at once) and blocks until it is answered.
  std::optional<std::string> ask(const DialogRequest& request,
                                 const std::function<bool(const json::object&)>& announce);
  // Answers an open dialog once. False when no dialog with that id is waiting.
  bool answer(const std::string& id, std::optional<std::string> path);
  // True while the dialog with that id waits for its answer.
  bool is_open(const std::string& id);
  // Cancels every waiting dialog; with `forever`, later dialogs are cancelled at once.
  void cancel_all(bool forever = false);

 private:
  struct Pending {
    bool answered = false;
    std::optional<std::string> path;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Pending> pending_;
  bool closed_ = false;
};

}  // namespace nembrel::host
