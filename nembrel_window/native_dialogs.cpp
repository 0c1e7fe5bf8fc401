#include "nembrel_window/native_dialogs.h"

#include <optional>
#include <vector>

#include "nembrel_lib/host/dialog_titles.h"

namespace nembrel::host::window {
namespace {

// A native dialog's link to the broker's question; the window outlives every dialog it opens.
struct PendingDialog {
  Window* window;
  std::string id;
};

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser sinks it
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      GText upper(g_ascii_strup(ext.c_str(), -1));
      gtk_file_filter_add_pattern(filter, (std::string("*.") + upper.get()).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

GtkFileChooserAction chooser_action(DialogKind kind) {
  switch (kind) {
    case DialogKind::OpenFolder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogKind::OpenFile:
      return GTK_FILE_CHOOSER_ACTION_OPEN;
    case DialogKind::SaveFile:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// After a native dialog the pointer is often still on the button that opened it: the web view
// would show that button's tooltip again over the page. It is dropped until the pointer moves.
void drop_tooltip(Window& w) {
  if (w.view) gtk_widget_set_tooltip_text(GTK_WIDGET(w.view), nullptr);
}

}  // namespace

// Main thread. The chooser owns the PendingDialog through its signal closure; freeing it answers
// "cancelled" if nothing else did (the broker keeps only the first answer), so the waiting
// worker is released on every path.
void open_dialog(Window& w, const DialogRequest& request, const std::string& id) {
  if (!w.window) {
    w.dialogs.answer(id, std::nullopt);
    return;
  }
  const std::string title = dialog_title(request);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(w.window), chooser_action(request.kind), nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  if (request.kind == DialogKind::OpenFile) add_filters(chooser, request.filters);
  if (request.kind == DialogKind::SaveFile) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.default_name.empty()) {
      gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
    }
  }
  if (!request.start_dir.empty()) {
    gtk_file_chooser_set_current_folder(chooser, request.start_dir.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  auto pending = std::make_unique<PendingDialog>(PendingDialog{&w, id});
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* p = static_cast<PendingDialog*>(data);
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT) {
          GText name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
          if (name) path = name.get();
        }
        p->window->dialogs.answer(p->id, std::move(path));
        drop_tooltip(*p->window);
        g_object_unref(dialog);
      }),
      pending.release(),
      +[](gpointer data, GClosure*) {
        std::unique_ptr<PendingDialog> p(static_cast<PendingDialog*>(data));
        p->window->dialogs.answer(p->id, std::nullopt);
      },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

namespace {

// Downloads started by the page (`<a download>` on a blob) are saved where the user says.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->window) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const std::string title = dialog_title({.kind = DialogKind::SaveFile});
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(w->window), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(native), TRUE);
  if (suggested && *suggested)
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), suggested);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* download = static_cast<WebKitDownload*>(data);
        GText name(response == GTK_RESPONSE_ACCEPT
                       ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                       : nullptr);
        GText uri(name ? g_filename_to_uri(name.get(), nullptr, nullptr) : nullptr);
        if (uri) {
          // The chooser already asked before replacing a file.
          webkit_download_set_allow_overwrite(download, TRUE);
          webkit_download_set_destination(download, uri.get());
        } else {
          webkit_download_cancel(download);
        }
        g_object_unref(dialog);
      }),
      g_object_ref(download), +[](gpointer data, GClosure*) { g_object_unref(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return TRUE;  // the destination is set asynchronously, once the user answered
}

}  // namespace

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

}  // namespace nembrel::host::window
