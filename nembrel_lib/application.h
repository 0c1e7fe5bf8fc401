// The assembled back end: credential store, the three shared state objects and the command
// context, built in start-up order (server slot, subscription registry, then the store).
#pragma once

#include <memory>

#include "nembrel_lib/commands/context.h"
#include "nembrel_lib/host/host.h"

namespace nembrel {

class Application {
 public:
  // Runs the start-up sequence with the default credential store. The failure text is the
  // failing step's own.
  static Result<std::unique_ptr<Application>> start(host::Host& host);
  // The same with a given credential store (tests).
  static Result<std::unique_ptr<Application>> start(
      host::Host& host, std::unique_ptr<platform::CredentialStore> credentials);

  commands::AppContext& context() { return context_; }

  Application(host::Host& host, std::unique_ptr<platform::CredentialStore> credentials,
              std::unique_ptr<ServerProcessState> server, std::unique_ptr<SocketState> sockets,
              std::unique_ptr<DbState> db);

 private:
  std::unique_ptr<platform::CredentialStore> credentials_;
  std::unique_ptr<ServerProcessState> server_;
  std::unique_ptr<SocketState> sockets_;
  std::unique_ptr<DbState> db_;
  std::unique_ptr<commands::code_runner::ActiveRuns> runs_;
  commands::AppContext context_;
};

}  // namespace nembrel
