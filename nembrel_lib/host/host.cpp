/*
 * Turns a dialog request into the forms hosts need: a fixed kind name, a shown title that falls
 * back to one fixed text per kind, and a JSON object that carries only the fields that were set.
 * The host's default data folder is whatever the platform layer reports.
 */
#include "nembrel_lib/host/host.h"

#include "nembrel_lib/host/dialog_titles.h"
#include "nembrel_lib/platform/paths.h"

namespace nembrel::host {

std::string_view dialog_kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::OpenFolder:
      return "open-folder";
    case DialogKind::OpenFile:
      return "open-file";
    case DialogKind::SaveFile:
      return "save-file";
  }
  // A value outside the three enumerators falls through the switch and is named as a folder
  // dialog.
  return "open-folder";
}

std::string dialog_title(const DialogRequest& request) {
  if (!request.title.empty()) return request.title;
  switch (request.kind) {
    case DialogKind::OpenFolder:
      return "Scegli una cartella";
    case DialogKind::OpenFile:
      return "Apri file";
    case DialogKind::SaveFile:
      return "Salva file";
  }
  return "Apri file";
}

json::object dialog_to_json(const DialogRequest& request) {
  json::object out;
  out["kind"] = dialog_kind_name(request.kind);
  // Empty strings and lists are left out, so a page sees an absent key rather than an empty value.
  // For example, a SaveFile request with only default_name "a.csv" becomes
  // {"kind":"save-file","defaultName":"a.csv"}.
  if (!request.title.empty()) out["title"] = request.title;
  if (!request.filters.empty()) {
    json::array filters;
    for (const auto& f : request.filters) {
      json::array extensions;
      for (const auto& e : f.extensions) extensions.emplace_back(e);
      filters.emplace_back(json::object{{"name", f.name}, {"extensions", extensions}});
    }
    out["filters"] = std::move(filters);
  }
  if (!request.default_name.empty()) out["defaultName"] = request.default_name;
  if (!request.start_dir.empty()) out["startDir"] = request.start_dir;
  return out;
}

Result<std::filesystem::path> Host::app_data_dir() { return platform::app_data_dir(); }

}  // namespace nembrel::host
