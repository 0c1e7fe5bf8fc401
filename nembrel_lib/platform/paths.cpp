/*
 * Resolves the per-user data and configuration folders without creating them; an empty or unset
 * HOME is a failure only when the XDG variable does not already give an absolute path.
 */
#include "nembrel_lib/platform/paths.h"

#include <cstdlib>
#include <string>

#include "nembrel_lib/util/messages.h"

namespace nembrel::platform {
namespace {

Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && *value && std::filesystem::path(value).is_absolute()) {
    return std::filesystem::path(value) / kBundleIdentifier;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    return fail(ErrorKind::File, messages::unresolved_user_folder(variable, "HOME"));
  }
  // With XDG_CONFIG_HOME unset and HOME=/home/u, app_config_dir gives /home/u/.config/ followed by
  // the bundle identifier.
  return std::filesystem::path(home) / fallback / kBundleIdentifier;
}

}  // namespace

Result<std::filesystem::path> app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> app_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

}  // namespace nembrel::platform
