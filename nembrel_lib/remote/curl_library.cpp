#include "nembrel_lib/remote/curl_library.h"

#include <dlfcn.h>

#include <string>

namespace nembrel::remote {
namespace {

constexpr const char* kSoname = "libcurl.so.4";

// Looks up `name` and stores it in `slot`; false (with `error` set) when it is missing.
template <typename Fn>
bool resolve(void* handle, const char* name, Fn& slot, std::string& error) {
  slot = reinterpret_cast<Fn>(::dlsym(handle, name));
  if (!slot) error = std::string(kSoname) + ": " + name + " not found";
  return slot != nullptr;
}

struct Loaded {
  CurlLibrary library{};
  std::string error;  // empty when loaded
};

Loaded load() {
  Loaded out;
  // Never unloaded: handles and TLS state live until the process ends.
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    out.error = why ? why : std::string("cannot load ") + kSoname;
    return out;
  }
  auto& l = out.library;
  decltype(&curl_global_init) global_init = nullptr;
  if (!(resolve(handle, "curl_global_init", global_init, out.error) &&
        resolve(handle, "curl_easy_init", l.easy_init, out.error) &&
        resolve(handle, "curl_easy_setopt", l.easy_setopt, out.error) &&
        resolve(handle, "curl_easy_perform", l.easy_perform, out.error) &&
        resolve(handle, "curl_easy_getinfo", l.easy_getinfo, out.error) &&
        resolve(handle, "curl_easy_cleanup", l.easy_cleanup, out.error) &&
        resolve(handle, "curl_easy_strerror", l.easy_strerror, out.error) &&
        resolve(handle, "curl_slist_append", l.slist_append, out.error) &&
        resolve(handle, "curl_slist_free_all", l.slist_free_all, out.error))) {
    return out;
  }
  // Not thread-safe on every libcurl build: run once, before any handle exists.
  if (CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    out.error = l.easy_strerror(code);
  }
  return out;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  // Initialised once, thread-safely, and never changed after: the process-wide state libcurl
  // itself requires, not state of ours.
  static const Loaded loaded = load();
  if (!loaded.error.empty()) return fail(ErrorKind::Network, loaded.error);
  return &loaded.library;
}

}  // namespace nembrel::remote
