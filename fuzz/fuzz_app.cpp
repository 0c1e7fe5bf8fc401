/*
 * Builds the in-process application the dispatcher fuzz targets call: a fresh temp folder, a host
 * rooted in its "data" subfolder, and an application started with an in-memory credential store.
 * Calls go straight to the dispatcher with the full command registry. Destruction releases the
 * application before deleting the folder.
 */
#include "fuzz/fuzz_app.h"

#include <cstdio>
#include <cstdlib>

#include "nembrel_lib/commands/registry.h"
#include "nembrel_lib/platform/credential_store.h"

namespace nembrel::fuzz {
namespace {

std::filesystem::path make_folder() {
  // mkdtemp rewrites the trailing XXXXXX in place, so pattern itself becomes the created folder's
  // path.
  std::string pattern = (std::filesystem::temp_directory_path() / "nembrel-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

}  // namespace

std::optional<std::string> FuzzHost::show_dialog(const host::DialogRequest& request) {
  if (request.kind == host::DialogKind::OpenFile && open_file_) return open_file_->string();
  return std::nullopt;
}

FuzzApp::FuzzApp() : folder_(make_folder()), host_(folder_ / "data") {
  auto started = Application::start(host_, platform::make_memory_credential_store());
  if (!started) {
    std::fprintf(stderr, "the application did not start: %s\n", started.message().c_str());
    std::abort();
  }
  app_ = std::move(started).value();
}

FuzzApp::~FuzzApp() {
  // The application is released before its folder is removed beneath it.
  app_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

Result<json::value> FuzzApp::call(std::string_view command, const json::value& args) {
  return commands::dispatch(commands::all_commands(), app_->context(), command, args);
}

}  // namespace nembrel::fuzz
