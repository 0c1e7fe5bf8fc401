#include "nembrel_lib/hosts/desktop.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "nembrel_lib/platform/fd.h"
#include "nembrel_lib/util/messages.h"

// The window module's bytes, placed in the executable by app/ (absent, so null, in test and
// benchmark binaries).
extern "C" {
extern const char nembrel_window_module[] __attribute__((weak));
extern const char nembrel_window_module_end[] __attribute__((weak));
}

namespace nembrel::host {
namespace {

int fail_to_load(std::string_view why) {
  std::cerr << "nembrel: cannot load the desktop window: " << why << '\n'
            << "Run `nembrel serve` instead: it prints an address to open in a browser.\n";
  return 2;
}

}  // namespace

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

int run_desktop() {
  if (!has_display()) {
    std::cerr << messages::kNoDisplay << '\n';
    return 2;
  }
  if (!nembrel_window_module || !nembrel_window_module_end) {
    return fail_to_load("this build has no window");
  }
  // The module is loaded from an anonymous in-memory file, so nothing is ever written beside
  // the executable or into a shared temporary folder.
  platform::UniqueFd fd(::memfd_create("nembrel-window", MFD_CLOEXEC));
  if (fd.get() < 0) return fail_to_load(std::strerror(errno));
  const std::string_view bytes(
      nembrel_window_module,
      static_cast<size_t>(nembrel_window_module_end - nembrel_window_module));
  if (!platform::write_all(fd.get(), bytes)) return fail_to_load(std::strerror(errno));
  const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
  // Never closed: GTK keeps threads and registered types alive until the process ends.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return fail_to_load(::dlerror());
  auto* entry = reinterpret_cast<int (*)()>(::dlsym(module, "nembrel_window_main"));
  if (!entry) return fail_to_load(::dlerror());
  return entry();
}

}  // namespace nembrel::host
