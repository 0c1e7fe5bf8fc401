// Dialogs: the back end's open and save questions as native file choosers, and the save
// dialog of downloads the page starts, all on the GTK main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "nembrel_window/window_shared.h"

namespace nembrel::host::window {

// Main thread. Shows the chooser for the broker's question `id`; the broker gets an answer on
// every path (chosen, cancelled, or the window already gone).
void open_dialog(Window& w, const DialogRequest& request, const std::string& id);

// The context's "download-started" handler; `data` is the Window.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);

}  // namespace nembrel::host::window
