/*
 * Remembers the window's size, position and maximized state between runs in window.ini under the
 * config folder. load_placement reads the file and drops out-of-range values, and apply_placement
 * sets the result on the new window. track_placement then keeps that same Placement current from
 * configure and window-state events, and save_placement writes it back once the loop ends. The
 * handlers hold the Placement's address, so it must outlive the window.
 */
#include "nembrel_window/window_placement.h"

#include <cstdlib>

#include "nembrel_lib/platform/paths.h"

namespace nembrel::host::window {
namespace {

constexpr const char* kPlacementGroup = "window";
// Upper bound of 16384 pixels on a remembered side and on the magnitude of either coordinate;
// larger values read from the file are ignored.
constexpr int kLargestSide = 1 << 14;

// Tracks the window as the user moves and resizes it; a maximized window keeps the size it
// had before, so that un-maximizing next time gives that size back.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* placement = static_cast<Placement*>(data);
  if (placement->maximized) return FALSE;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  placement->width = width;
  placement->height = height;
  placement->position = std::pair{x, y};
  return FALSE;
}

// Records the maximized flag on every state change; on_configure reads it to stop tracking size
// and position while maximized.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Placement*>(data)->maximized =
      (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

// True when the point lies on one of the monitors now attached (a remembered position on a
// monitor since unplugged would put the window out of sight).
bool on_some_monitor(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    // Half-open bounds: on a monitor at x 0 with width 1920, x 1919 is on it and x 1920 is not.
    if (x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height)
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::filesystem::path> placement_file() {
  auto dir = platform::app_config_dir();
  if (!dir) return std::nullopt;
  return dir.value() / "window.ini";
}

Placement load_placement(const std::filesystem::path& file) {
  Placement placement;
  GKeyFile* keys = g_key_file_new();
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    // A missing key or a non-integer value gives nullopt rather than 0, so the Placement's
    // defaults stay.
    auto read = [keys](const char* key) -> std::optional<int> {
      GError* error = nullptr;
      const int value = g_key_file_get_integer(keys, kPlacementGroup, key, &error);
      if (error) {
        g_error_free(error);
        return std::nullopt;
      }
      return value;
    };
    auto width = read("width");
    auto height = read("height");
    // Width and height are taken only together and only within kMinWidth/kMinHeight up to 16384; a
    // single bad value keeps both defaults.
    if (width && height && *width >= kMinWidth && *height >= kMinHeight && *width <= kLargestSide &&
        *height <= kLargestSide) {
      placement.width = *width;
      placement.height = *height;
    }
    auto x = read("x");
    auto y = read("y");
    if (x && y && std::abs(*x) <= kLargestSide && std::abs(*y) <= kLargestSide)
      placement.position = std::pair{*x, *y};
    // A missing key or any value other than 1 means not maximized.
    placement.maximized = read("maximized").value_or(0) == 1;
  }
  g_key_file_free(keys);
  return placement;
}

void save_placement(const std::filesystem::path& file, const Placement& placement) {
  GKeyFile* keys = g_key_file_new();
  g_key_file_set_integer(keys, kPlacementGroup, "width", placement.width);
  g_key_file_set_integer(keys, kPlacementGroup, "height", placement.height);
  // With no position, x and y are left out, so the next load leaves the position unset.
  if (placement.position) {
    g_key_file_set_integer(keys, kPlacementGroup, "x", placement.position->first);
    g_key_file_set_integer(keys, kPlacementGroup, "y", placement.position->second);
  }
  g_key_file_set_integer(keys, kPlacementGroup, "maximized", placement.maximized ? 1 : 0);
  // Losing the placement only costs the default size next time: failures are not reported.
  if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) == 0)
    g_key_file_save_to_file(keys, file.c_str(), nullptr);
  g_key_file_free(keys);
}

void apply_placement(GtkWindow* window, const Placement& placement) {
  gtk_window_set_default_size(window, placement.width, placement.height);
  // Tests a point 32 pixels inside the top-left corner: a saved (-10, -10) tests (22, 22), which
  // still lies on a monitor at the origin.
  if (placement.position &&
      on_some_monitor(placement.position->first + 32, placement.position->second + 32))
    gtk_window_move(window, placement.position->first, placement.position->second);
  // Maximizing after the default size is set keeps that size for un-maximizing.
  if (placement.maximized) gtk_window_maximize(window);
}

void track_placement(GtkWidget* window, Placement& placement) {
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &placement);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &placement);
}

}  // namespace nembrel::host::window
