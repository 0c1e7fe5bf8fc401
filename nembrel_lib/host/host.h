// What a host (desktop window, browser mode, stdio) gives the back end: events to the
// interface, dialogs, and the per-user data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::host {

enum class DialogKind { OpenFolder, OpenFile, SaveFile };

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct DialogRequest {
  DialogKind kind = DialogKind::OpenFolder;
  std::string title = {};
  std::vector<DialogFilter> filters = {};
  std::string default_name = {};  // proposed file name for SaveFile
  std::string start_dir = {};     // folder to open in; empty for the host's default
};

std::string_view dialog_kind_name(DialogKind kind);  // "open-folder", "open-file", "save-file"
json::object dialog_to_json(const DialogRequest& request);

class Host {
 public:
  virtual ~Host() = default;
  // Sends an application event to the interface. Callable from any thread.
  virtual void emit(std::string_view event, const json::value& payload) = 0;
  // Shows a dialog and blocks until it is answered: the chosen path, or nullopt when the
  // user cancels. Called from the command worker, never from the host's own loop thread.
  virtual std::optional<std::string> show_dialog(const DialogRequest& request) = 0;
  // The per-user application data folder (not created here).
  virtual Result<std::filesystem::path> app_data_dir();
};

}  // namespace nembrel::host
