// Start-up shared by every host: a failure is reported as "error while running nembrel: ..."
// on stderr and the process must then exit with status 101 without serving any command.
#pragma once

#include <memory>

#include "nembrel_lib/application.h"

namespace nembrel::host {

inline constexpr int kStartupFailureStatus = 101;

// The started application, or nullptr after reporting the failure on stderr.
std::unique_ptr<Application> start_or_report(Host& host);

}  // namespace nembrel::host
