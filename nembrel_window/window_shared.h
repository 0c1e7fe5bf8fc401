// What the window's parts share: the window's state (GtkHost::Window), the GLib ownership
// helpers, running a task on the GTK main thread, and the page's scheme and origin.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "nembrel_lib/commands/worker.h"
#include "nembrel_lib/hosts/dialog_broker.h"
#include "nembrel_window/gtk_host.h"

namespace nembrel::host {
namespace window {

inline constexpr const char* kScheme = "nembrel";
inline constexpr std::string_view kOrigin = "nembrel://app/";

template <typename T>
struct GObjectUnref {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

using Task = std::function<void()>;

// Runs `task` on the GTK main thread: at once when called there, otherwise from an idle source.
// The box is owned by GLib between the two calls and freed by the destroy notify, whether or
// not the task ever ran (a task queued after the loop ended is dropped with the process).
inline void on_main_thread(Task task) {
  auto box = std::make_unique<Task>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      box.release(), [](gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)); });
}

}  // namespace window

// The GTK side of the host. The widget pointers are only read and written on the main thread;
// `closed` and `submit` are guarded for the threads that read call bodies and run commands.
struct GtkHost::Window {
  using Submit = std::function<void(std::string, json::value, commands::CommandWorker::Done)>;

  std::atomic<bool> closed = false;
  DialogBroker dialogs;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  // Any thread. False once the window is gone: the worker may already be drained.
  bool submit(std::string command, json::value args, commands::CommandWorker::Done done) {
    std::lock_guard lock(submit_mutex_);
    if (!submit_) return false;
    submit_(std::move(command), std::move(args), std::move(done));
    return true;
  }

  void accept_calls(Submit run) {
    std::lock_guard lock(submit_mutex_);
    submit_ = std::move(run);
  }

  // Any thread. After this no call reaches the worker, no script runs and every dialog,
  // waiting or later, counts as cancelled.
  void mark_closed() {
    closed = true;
    {
      std::lock_guard lock(submit_mutex_);
      submit_ = nullptr;
    }
    dialogs.cancel_all(true);
  }

  // Any thread: runs `script` in the page on the main thread, unless the window is gone.
  void evaluate(std::string script) {
    if (closed) return;
    window::on_main_thread([this, script = std::move(script)] {
      if (!view) return;
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

 private:
  std::mutex submit_mutex_;
  Submit submit_;
};

namespace window {
using Window = GtkHost::Window;
}  // namespace window

}  // namespace nembrel::host
