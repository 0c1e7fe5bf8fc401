// The live-subscription registry: one Socket.IO client per "<connectionId>:<projectId>" key,
// each re-emitting the project's four workspace events to the interface as "remote-event".
#pragma once

#include <string>
#include <string_view>

#include "nembrel_lib/host/host.h"
#include "nembrel_lib/state/app_state.h"

namespace nembrel::socket_manager {

inline constexpr const char* kRemoteEvent = "remote-event";
inline constexpr std::string_view kForwardedEvents[] = {"project:created", "experiment:created",
                                                        "experiment:updated", "note:created"};
// Forwarded (payload null) after a reconnection that could not resume the session: events may
// have been missed, so the project view reloads.
inline constexpr const char* kResyncEvent = "project:resync";

std::string subscription_key(std::string_view connection_id, std::string_view project_id);

// Ensures a live subscription for the key. An existing one is kept unchanged (even if URL or
// token changed). Otherwise connects while holding the registry lock, so a concurrent
// subscribe for the same key finds this one; a failed connect stores nothing and returns the
// client's error text.
Status subscribe(host::Host& host, SocketState& registry, const std::string& connection_id,
                 const std::string& project_id, const std::string& url, const std::string& token);

// Ends the key's subscription if there is one: removes it and disconnects its client.
Status unsubscribe(SocketState& registry, std::string_view connection_id,
                   std::string_view project_id);

}  // namespace nembrel::socket_manager
