// An in-process application for the fuzz targets that go through the dispatcher: a fresh data
// folder under the system temp folder, an in-memory credential store, and a host that answers
// every dialog with one fixed file (or cancels when there is none). Nothing leaves that folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nembrel_lib/application.h"
#include "nembrel_lib/host/host.h"

namespace nembrel::fuzz {

class FuzzHost : public host::Host {
 public:
  explicit FuzzHost(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  void emit(std::string_view, const json::value&) override {}
  std::optional<std::string> show_dialog(const host::DialogRequest& request) override;
  Result<std::filesystem::path> app_data_dir() override { return data_dir_; }

  // The path every open-file dialog answers with; other dialogs are cancelled.
  void answer_open_file(std::filesystem::path path) { open_file_ = std::move(path); }

 private:
  std::filesystem::path data_dir_;
  std::optional<std::filesystem::path> open_file_;
};

class FuzzApp {
 public:
  FuzzApp();  // aborts when the application cannot start: no fuzzing without it
  ~FuzzApp();
  FuzzApp(const FuzzApp&) = delete;
  FuzzApp& operator=(const FuzzApp&) = delete;

  Result<json::value> call(std::string_view command, const json::value& args);
  FuzzHost& host() { return host_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  FuzzHost host_;
  std::unique_ptr<Application> app_;
};

}  // namespace nembrel::fuzz
