// `nembrel` without arguments: the desktop window.
//
// The window (GTK + WebKit) is a module embedded in the executable and loaded only here. Those
// toolkits pull in close to two hundred shared libraries; linked into the executable itself,
// their loading would cost every `nembrel call` and `nembrel serve` about a tenth of a second.
#pragma once

namespace nembrel::host {

// True when a display server is named ($DISPLAY or $WAYLAND_DISPLAY not empty).
bool has_display();

// Opens the window and runs until it is closed (see nembrel_window/gtk_host.h for the exit
// statuses). Without a display, or in a build without the window, tells the user about
// `nembrel serve` on stderr and returns 2.
int run_desktop();

}  // namespace nembrel::host
