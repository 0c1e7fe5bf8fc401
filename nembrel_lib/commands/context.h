// The application handle given to every command: the host and the three shared state
// objects. Handlers reach only what they need from it.
#pragma once

#include "nembrel_lib/commands/code_runner/active_runs.h"
#include "nembrel_lib/host/host.h"
#include "nembrel_lib/platform/credential_store.h"
#include "nembrel_lib/state/app_state.h"

namespace nembrel::commands {

struct AppContext {
  host::Host& host;
  platform::CredentialStore& credentials;
  DbState& db;
  SocketState& sockets;
  ServerProcessState& server;
  code_runner::ActiveRuns& runs;  // script runs being watched, for code_stop_run
};

}  // namespace nembrel::commands
