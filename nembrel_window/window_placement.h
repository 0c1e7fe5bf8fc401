// Window placement: the window's size, position and maximized state, remembered across runs in
// the configuration folder and given back at the next start when they still fit the screens.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <utility>

namespace nembrel::host::window {

inline constexpr int kWidth = 1280;
inline constexpr int kHeight = 800;
inline constexpr int kMinWidth = 960;
inline constexpr int kMinHeight = 640;

struct Placement {
  int width = kWidth;
  int height = kHeight;
  std::optional<std::pair<int, int>> position;
  bool maximized = false;
};

// The file that keeps it, under the configuration folder; nullopt when there is none.
std::optional<std::filesystem::path> placement_file();
// A missing, unreadable or implausible file gives the defaults: a bad file never stops the
// window from opening.
Placement load_placement(const std::filesystem::path& file);
void save_placement(const std::filesystem::path& file, const Placement& placement);

// Main thread. Sizes and places `window` as remembered, and keeps `placement` up to date as
// the user moves, resizes and maximizes it (`placement` must outlive the window).
void apply_placement(GtkWindow* window, const Placement& placement);
void track_placement(GtkWidget* window, Placement& placement);

}  // namespace nembrel::host::window
