// The call transport: POST nembrel://app/ipc/<command> from the page, its body read off the main
// thread's way, the command run on the worker and its answer handed back to WebKit.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "nembrel_window/window_shared.h"

namespace nembrel::host::window {

// Where a call's path starts on the page's scheme.
inline constexpr std::string_view kIpcPath = "/ipc/";

// Main thread. Takes one call whose path (`path`) starts with kIpcPath; answers it at once when
// it is refused, or later from the command worker.
void start_call(const std::shared_ptr<Window>& w, WebKitURISchemeRequest* request,
                std::string_view path);

}  // namespace nembrel::host::window
