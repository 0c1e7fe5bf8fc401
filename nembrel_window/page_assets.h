// Serving the page: the interface's files, embedded in the executable, answered on the
// nembrel://app/ scheme with the same security headers as browser mode.
#pragma once

#include <webkit2/webkit2.h>

namespace nembrel::host::window {

// Main thread. Answers `request` with the embedded file it names, or a not-found error.
void serve_asset(WebKitURISchemeRequest* request);

}  // namespace nembrel::host::window
