// The interface's own settings (theme, onboarding done, the last folders it opened), kept in
// one small file of the data folder rather than in a web view's storage: the desktop window
// and browser mode each have a storage of their own, and the user is the same in both.
//
// settings_get answers the stored object ({} when there is none yet or it cannot be read: a
// setting is a convenience, never a reason to fail a start). settings_set stores one text
// under a key, or removes the key with null, and answers the whole object. Keys and values are
// bounded so that a page cannot grow the file without limit. Both run on the local worker,
// one call at a time, so a read-change-write never interleaves with another in this process.
#include <filesystem>
#include <string>

#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/platform/files.h"

namespace nembrel::commands {
namespace {

constexpr size_t kMaxKey = 200;
constexpr size_t kMaxValue = 4096;
constexpr size_t kMaxEntries = 256;
constexpr uint64_t kMaxFile = 1 << 20;

struct SettingsSetArgs {
  std::string key;
  std::optional<std::string> value;
  static constexpr auto fields =
      std::tuple{field("key", &SettingsSetArgs::key), field("value", &SettingsSetArgs::value)};
};

Result<std::filesystem::path> settings_path(Call& call) {
  return NEMBREL_TRY(call.app.host.app_data_dir()) / "settings.json";
}

// Only text values survive a read: whatever else a hand-edited file holds is dropped.
json::object read_settings(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path.string(), kMaxFile);
  if (!bytes.ok()) return {};
  auto parsed = parse_json(*bytes);
  if (!parsed.ok() || !parsed->is_object()) return {};
  json::object kept;
  for (const auto& [key, value] : parsed->as_object()) {
    if (value.is_string()) kept[key] = value;
  }
  return kept;
}

bool key_allowed(std::string_view key) {
  if (key.empty() || key.size() > kMaxKey) return false;
  for (unsigned char c : key) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

Result<json::value> settings_get(Call& call, const NoArgs&) {
  return read_settings(NEMBREL_TRY(settings_path(call)));
}

Result<json::value> settings_set(Call& call, const SettingsSetArgs& args) {
  if (!key_allowed(args.key)) return fail(ErrorKind::InvalidInput, "invalid setting name");
  if (args.value && args.value->size() > kMaxValue) {
    return fail(ErrorKind::InvalidInput, "setting value too long");
  }
  const auto path = NEMBREL_TRY(settings_path(call));
  auto settings = read_settings(path);
  if (!args.value) {
    settings.erase(args.key);
  } else {
    if (!settings.contains(args.key) && settings.size() >= kMaxEntries) {
      return fail(ErrorKind::InvalidInput, "too many settings");
    }
    settings[args.key] = *args.value;
  }
  NEMBREL_TRY(platform::create_private_dirs(path.parent_path()));
  NEMBREL_TRY(platform::write_file(path.string(), write_json(settings),
                                   {.new_file = 0600, .keep_existing = true}));
  return settings;
}

}  // namespace

void register_settings(Registry& registry) {
  registry.add(command<NoArgs>("settings_get", Access::None, settings_get));
  registry.add(command<SettingsSetArgs>("settings_set", Access::None, settings_set));
}

}  // namespace nembrel::commands
