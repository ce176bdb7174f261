// Building a window's GTK widgets and following their signals (loop thread).

#include "platform/window/loop_core.hpp"

namespace corvane::platform::detail {
namespace {

// The data of one signal connection. The raw state pointer stays valid because the window handle
// beside it owns that state.
struct Owner {
  std::weak_ptr<LoopCore> core;
  std::shared_ptr<Window> window;  // kept alive as long as its widget
  WindowState* state;              // the window's
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Earlier stages of a load are ignored. WebKit also reports this stage after a load that failed,
  // so "loaded" does not prove success.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* owner = static_cast<Owner*>(data);
  auto core = owner->core.lock();
  if (!core) return;
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(core->mutex);
    // Copied under the lock and run without it, so a callback may call on_loaded(); what it adds
    // is first called at the next load.
    callbacks = owner->state->loaded_callbacks;
  }
  core->run_callbacks(callbacks, "loaded");
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* owner = static_cast<Owner*>(data);
  auto core = owner->core.lock();
  if (!core) return FALSE;
  core->start_call(*owner->state, message, reply);
  // TRUE tells WebKit the reply will be answered later; start_call() has taken its own reference
  // to it for the worker thread.
  return TRUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* owner = static_cast<Owner*>(data);
  // Updated from the window manager's report, so it also follows changes that toggle_fullscreen()
  // did not ask for. Returning FALSE lets other handlers see the event.
  owner->state->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// The page asked to close (window.close()).
void on_view_close(WebKitWebView*, gpointer data) {
  auto* owner = static_cast<Owner*>(data);
  if (auto* window = owner->state->window) gtk_widget_destroy(window);
}

// The common end of every closing route: the user's close button, Window::destroy() and the page's
// own window.close() all destroy the widget and arrive here.
void on_destroy(GtkWidget*, gpointer data) {
  auto* owner = static_cast<Owner*>(data);
  if (auto core = owner->core.lock()) core->window_closed(*owner->window);
}

// GLib calls this when a connection goes away, by disconnecting or with its object, so handlers
// must not delete their Owner.
void delete_owner(gpointer data, GClosure*) {
  delete static_cast<Owner*>(data);
}

}  // namespace

// Loop thread, with the web context already made. Fills the state's widget pointers, connects the
// signals and only then starts the load, so no event of the first page is missed.
void LoopCore::show(const std::shared_ptr<Window>& handle) {
  WindowState& state = *handle->state_;
  const WindowOptions& options = state.options;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  // One limit is enough to set the hint; the other then goes in as 0.
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  webkit_web_view_set_background_color(view, &state.background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  state.window = window;
  state.view = view;

  // One owner per connection, each freed with its connection; the last one to go releases the
  // handle that keeps `state` alive while GTK may still call us.
  auto owner = [&] { return new Owner{weak_from_this(), handle, &state}; };
  auto connect = [&](gpointer instance, const char* signal, GCallback callback) {
    g_signal_connect_data(instance, signal, callback, owner(), delete_owner, GConnectFlags{});
  };
  // A window without bridge functions gets neither the channel nor the script, so its page has no
  // window.corvane.
  if (!state.functions.empty()) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel,
                                                                           nullptr);
    // The signal detail after "::" must be the registered channel name, or the handler would not
    // be called.
    connect(content, (std::string("script-message-with-reply-received::") + kChannel).c_str(),
            G_CALLBACK(on_script_message));
    // Injected at document start so that the page's own scripts already find window.corvane, and
    // in the top frame only, so embedded frames do not get it.
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(state.functions).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  g_object_unref(content);  // the view holds it

  connect(view, "load-changed", G_CALLBACK(on_load_changed));
  connect(view, "close", G_CALLBACK(on_view_close));
  connect(window, "window-state-event", G_CALLBACK(on_window_state));
  connect(window, "destroy", G_CALLBACK(on_destroy));

  webkit_web_view_load_uri(view, options.url.c_str());
  gtk_widget_show_all(window);
}

// Runs the closing steps once, in a fixed order: mark closed, detach from the page, leave the open
// list, run the callbacks, then perhaps quit the loop.
void LoopCore::window_closed(Window& handle) {
  WindowState& state = *handle.state_;
  if (state.closed.exchange(true)) return;
  if (state.dialog) gtk_native_dialog_hide(state.dialog);
  if (state.view) {
    // Stop following the page: a half-loaded page may still report while it is torn down.
    g_signal_handlers_disconnect_matched(state.view, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_load_changed), nullptr);
    // The manager is reached through the view because show() gave up its own reference. Without a
    // bridge nothing matches and nothing happens.
    g_signal_handlers_disconnect_matched(webkit_web_view_get_user_content_manager(state.view),
                                         G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_script_message), nullptr);
  }
  // Cleared only after the disconnects above, which need the view. Window::destroy() and
  // on_view_close() test this pointer to avoid destroying the widget twice.
  state.window = nullptr;
  state.view = nullptr;

  std::vector<std::function<void()>> callbacks;
  std::shared_ptr<Window> keep;  // the list may hold the last handle
  {
    std::lock_guard lock(mutex);
    // Copying and removal share one lock, so the callbacks already find the window missing from
    // windows().
    callbacks = state.closed_callbacks;
    for (auto it = open.begin(); it != open.end(); ++it) {
      if (it->get() == &handle) {
        keep = *it;
        open.erase(it);
        break;
      }
    }
  }
  run_callbacks(callbacks, "closed");

  // Tested after the callbacks, because one of them may open a new window: if the last window's
  // callback does so, the list holds one entry and the loop goes on.
  bool last = false;
  {
    std::lock_guard lock(mutex);
    last = open.empty();
  }
  // While run() is still showing its first windows, gtk_main() has not begun and there is nothing
  // to quit; run() then checks the list itself.
  if (last && gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace corvane::platform::detail
