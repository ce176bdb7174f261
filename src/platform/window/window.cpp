// Window operations: each one is carried out on the loop thread (LoopCore::invoke).

#include "platform/window/loop_core.hpp"

namespace corvane::platform {

using detail::require_shown;

Window::Window(std::shared_ptr<detail::LoopCore> core, std::unique_ptr<detail::WindowState> state)
    : core_(std::move(core)), state_(std::move(state)) {}

Window::~Window() = default;

void Window::run_script(const std::string& script) {
  core_->invoke([&] {
    require_shown(*state_);
    // The -1 means the script ends at its first NUL. With no callback, its result and any script
    // error are dropped.
    webkit_web_view_evaluate_javascript(state_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

void Window::load_url(const std::string& url) {
  core_->invoke([&] {
    require_shown(*state_);
    webkit_web_view_load_uri(state_->view, url.c_str());
  });
}

std::string Window::current_url() const {
  return core_->invoke([&] {
    require_shown(*state_);
    // The URI can be null, which std::string must not be built from. The copy is made on the loop
    // thread, while the view still owns the text.
    const char* uri = webkit_web_view_get_uri(state_->view);
    return std::string(uri ? uri : "");
  });
}

void Window::show() {
  core_->invoke([&] {
    require_shown(*state_);
    gtk_widget_show(state_->window);
    gtk_window_present(GTK_WINDOW(state_->window));
  });
}

void Window::restore() {
  core_->invoke([&] {
    require_shown(*state_);
    gtk_window_deiconify(GTK_WINDOW(state_->window));
    gtk_window_unmaximize(GTK_WINDOW(state_->window));
  });
}

void Window::set_on_top(bool on_top) {
  core_->invoke([&] {
    require_shown(*state_);
    gtk_window_set_keep_above(GTK_WINDOW(state_->window), on_top);
  });
}

void Window::toggle_fullscreen() {
  core_->invoke([&] {
    require_shown(*state_);
    // The flag is set by the window-state-event handler, not here, so a toggle follows the state
    // GTK last reported, including changes the user made.
    if (state_->fullscreen) {
      gtk_window_unfullscreen(GTK_WINDOW(state_->window));
    } else {
      gtk_window_fullscreen(GTK_WINDOW(state_->window));
    }
  });
}

int Window::width() const {
  return core_->invoke([&] {
    require_shown(*state_);
    int width = 0;
    gtk_window_get_size(GTK_WINDOW(state_->window), &width, nullptr);
    return width;
  });
}

int Window::height() const {
  return core_->invoke([&] {
    require_shown(*state_);
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(state_->window), nullptr, &height);
    return height;
  });
}

void Window::resize(int width, int height) {
  // Checked before invoke(), so 0x600 throws "invalid window size 0x600" whatever state the window
  // is in.
  if (width <= 0 || height <= 0) {
    throw WindowError("invalid window size " + std::to_string(width) + "x" +
                      std::to_string(height));
  }
  core_->invoke([&] {
    require_shown(*state_);
    gtk_window_resize(GTK_WINDOW(state_->window), width, height);
  });
}

void Window::destroy() {
  if (state_->closed) return;
  {
    // A window still waiting for the loop closes here, on the caller's thread.
    std::unique_lock lock(core_->mutex);
    // Without a widget there is no destroy signal to do the closing, so this branch does the work
    // of LoopCore::window_closed itself.
    if (!core_->running && !state_->window) {
      std::shared_ptr<Window> self;  // the list may hold the last handle
      for (auto it = core_->open.begin(); it != core_->open.end(); ++it) {
        if (it->get() == this) {
          self = *it;
          core_->open.erase(it);
          break;
        }
      }
      // Two threads can both get past the first test; exchange() lets just one of them run the
      // callbacks.
      if (state_->closed.exchange(true)) return;
      const auto callbacks = state_->closed_callbacks;
      // The callbacks run unlocked on a copy, since one that calls on_closed() or windows() locks
      // this mutex itself.
      lock.unlock();
      core_->run_callbacks(callbacks, "closed");
      return;
    }
  }
  core_->invoke([&] {
    // Destroying the widget emits "destroy", whose handler runs window_closed() and the callbacks
    // before this returns. The pointer is null if the window closed in the meantime.
    if (state_->window) gtk_widget_destroy(state_->window);
  });
}

bool Window::closed() const {
  return state_->closed;
}

void Window::on_loaded(std::function<void()> callback) {
  std::lock_guard lock(core_->mutex);
  state_->loaded_callbacks.push_back(std::move(callback));
}

void Window::on_closed(std::function<void()> callback) {
  std::lock_guard lock(core_->mutex);
  // The list is copied once, at closing, so a callback added after that is not called.
  state_->closed_callbacks.push_back(std::move(callback));
}

}  // namespace corvane::platform
