// The three shared state objects. Each is created once per process and lives until it ends;
// no command ever holds two of their locks at once.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "nembrel_lib/db/connection.h"
#include "nembrel_lib/state/locked.h"

namespace nembrel {

namespace platform {
class ChildProcess;
}
namespace socket_manager {
class SocketClient;
}

// The one database connection of the process.
using DbState = Locked<db::Connection>;

// Live subscriptions, keyed "<connectionId>:<projectId>".
struct SocketRegistry {
  std::map<std::string, std::shared_ptr<socket_manager::SocketClient>> clients;
};
using SocketState = Locked<SocketRegistry>;

// The local collaboration server started by this process, if any.
struct ServerProcessSlot {
  std::shared_ptr<platform::ChildProcess> child;
};
using ServerProcessState = Locked<ServerProcessSlot>;

}  // namespace nembrel
