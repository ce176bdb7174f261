#pragma once
// Internal to the window adapter: the state shared by WindowSystem, its windows and the worker
// threads of the script bridge. Holds GTK and WebKit handles, so only this folder's .cpp files see
// it.

#include "platform/window/window.hpp"
#include "platform/window/window_error.hpp"
#include "platform/window/window_system.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace corvane::platform::detail {

struct WindowState {
  WindowOptions options;
  GdkRGBA background{};
  std::vector<std::string> functions;  // the bridge functions offered to the page

  std::atomic<bool> closed{false};

  // Loop thread only.
  GtkWidget* window = nullptr;  // null until shown, and again once destroyed
  WebKitWebView* view = nullptr;
  GtkNativeDialog* dialog = nullptr;  // the dialog running over this window, if any
  bool fullscreen = false;

  // Guarded by LoopCore::mutex.
  std::vector<std::function<void()>> loaded_callbacks;
  std::vector<std::function<void()>> closed_callbacks;
};

struct LoopCore : std::enable_shared_from_this<LoopCore> {
  // A piece of work for the loop thread: `run` when the loop takes it, or `fail` when the loop
  // ended before that.
  struct Task {
    std::function<void()> run;
    std::function<void(std::exception_ptr)> fail;
  };

  mutable std::mutex mutex;
  bool running = false;                       // guarded; the loop accepts tasks
  std::thread::id loop_thread;                // guarded; the thread running the loop, while it runs
  std::deque<Task> tasks;                     // guarded
  std::vector<std::shared_ptr<Window>> open;  // guarded; created and not closed yet

  WebKitWebContext* context = nullptr;  // loop thread only, while the loop runs

  bool on_loop_thread() const;

  // Queues `task` for the loop thread. Throws WindowError when no loop runs.
  void post(Task task);

  // Runs `work` on the loop thread and returns its result (or rethrows its exception); at once when
  // already there.
  template <class F>
  std::invoke_result_t<F&> invoke(F&& work);

  // Loop thread: from start_loop() on, tasks are accepted; end_loop() stops that and fails every
  // task still queued.
  void start_loop();
  void end_loop();

  // Loop thread: builds the window's widgets, loads its URL and shows it.
  void show(const std::shared_ptr<Window>& window);
  // Loop thread: the window's widget is being destroyed.
  void window_closed(Window& window);
  // Loop thread: runs the callbacks, reporting (not propagating) their exceptions.
  void run_callbacks(const std::vector<std::function<void()>>& callbacks, const char* event);

  // Loop thread: the page posted a bridge call; answered later through `reply`.
  void start_call(WindowState& state, JSCValue* message, WebKitScriptMessageReply* reply);
};

// Throws WindowError unless the window is shown and open. Loop thread.
void require_shown(const WindowState& state);

// The script injected at document start that defines window.corvane.api.
std::string bridge_script(const std::vector<std::string>& functions);

// The name of the script message channel between the page and the program.
inline constexpr const char* kChannel = "corvane";

template <class F>
std::invoke_result_t<F&> LoopCore::invoke(F&& work) {
  using Result = std::invoke_result_t<F&>;
  if (on_loop_thread()) return work();
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  // `work` is captured by reference: this caller waits until the task has run or failed.
  post(Task{[promise, &work] {
              try {
                if constexpr (std::is_void_v<Result>) {
                  work();
                  promise->set_value();
                } else {
                  promise->set_value(work());
                }
              } catch (...) {
                promise->set_exception(std::current_exception());
              }
            },
            [promise](std::exception_ptr error) { promise->set_exception(error); }});
  return future.get();
}

}  // namespace corvane::platform::detail
