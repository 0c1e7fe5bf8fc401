/*
 * Assembles the back end: a credential store (the default one unless given), fresh server and
 * socket state, the host's data folder, then the store opened with those credentials. Interrupted
 * code runs are closed and stale opened copies cleared before the connection is wrapped in the
 * database state. The constructor then binds the command context to every owned object.
 */
#include "nembrel_lib/application.h"

#include "nembrel_lib/commands/attachments/opened_copies.h"
#include "nembrel_lib/commands/code_runner/script_run.h"
#include "nembrel_lib/db/store.h"

namespace nembrel {

// context_ is declared after every pointer it dereferences, so all of them are already set when it
// binds to them.
Application::Application(host::Host& host, std::unique_ptr<platform::CredentialStore> credentials,
                         std::unique_ptr<ServerProcessState> server,
                         std::unique_ptr<SocketState> sockets, std::unique_ptr<DbState> db)
    : credentials_(std::move(credentials)),
      server_(std::move(server)),
      sockets_(std::move(sockets)),
      db_(std::move(db)),
      runs_(std::make_unique<commands::code_runner::ActiveRuns>()),
      context_{host, *credentials_, *db_, *sockets_, *server_, *runs_} {}

Result<std::unique_ptr<Application>> Application::start(host::Host& host) {
  auto credentials = NEMBREL_TRY(platform::default_credential_store());
  return start(host, std::move(credentials));
}

Result<std::unique_ptr<Application>> Application::start(
    host::Host& host, std::unique_ptr<platform::CredentialStore> credentials) {
  auto server = std::make_unique<ServerProcessState>();
  auto sockets = std::make_unique<SocketState>();
  const auto data_dir = NEMBREL_TRY(host.app_data_dir());
  auto conn = NEMBREL_TRY(db::init(data_dir, *credentials));
  // Housekeeping only: a store that refuses it now will refuse the real work with a clearer
  // failure, so start-up goes on either way.
  (void)commands::code_runner::close_interrupted_runs(*conn);
  attachments::clear_stale_opened_copies();
  auto db = std::make_unique<DbState>(std::move(conn));
  return std::make_unique<Application>(host, std::move(credentials), std::move(server),
                                       std::move(sockets), std::move(db));
}

}  // namespace nembrel
