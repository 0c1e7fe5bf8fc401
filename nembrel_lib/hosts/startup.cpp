/*
 * Starts the application; on failure writes the start-up message and error text to stderr and
 * returns nullptr for the caller to exit.
 */
#include "nembrel_lib/hosts/startup.h"

#include <iostream>

#include "nembrel_lib/util/messages.h"

namespace nembrel::host {

std::unique_ptr<Application> start_or_report(Host& host) {
  auto app = Application::start(host);
  if (!app) {
    std::cerr << messages::kStartupFailure << ": " << app.message() << std::endl;
    return nullptr;
  }
  return std::move(app).value();
}

}  // namespace nembrel::host
