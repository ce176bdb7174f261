#include "platform/window/loop_core.hpp"

#include "util/log.hpp"

namespace corvane::platform::detail {
namespace {

// One queued task is taken per wake-up, so a task that runs a nested loop (a modal dialog) does not
// hold back the ones queued after it. The weak pointer lets a wake-up outlive the core harmlessly.
gboolean run_one_task(gpointer data) {
  auto core = static_cast<std::weak_ptr<LoopCore>*>(data)->lock();
  if (!core) return G_SOURCE_REMOVE;
  LoopCore::Task task;
  {
    std::lock_guard lock(core->mutex);
    if (core->tasks.empty()) return G_SOURCE_REMOVE;
    task = std::move(core->tasks.front());
    core->tasks.pop_front();
  }
  task.run();
  return G_SOURCE_REMOVE;
}

void delete_weak_core(gpointer data) {
  delete static_cast<std::weak_ptr<LoopCore>*>(data);
}

}  // namespace

bool LoopCore::on_loop_thread() const {
  std::lock_guard lock(mutex);
  return running && loop_thread == std::this_thread::get_id();
}

void LoopCore::post(Task task) {
  {
    std::lock_guard lock(mutex);
    if (!running) throw WindowError("the window loop is not running");
    tasks.push_back(std::move(task));
  }
  // An idle source, not g_main_context_invoke(): that one runs the function on the calling thread
  // whenever the loop thread does not hold the context at that moment (before gtk_main() has
  // started).
  g_idle_add_full(G_PRIORITY_DEFAULT, run_one_task, new std::weak_ptr<LoopCore>(weak_from_this()),
                  delete_weak_core);
}

void LoopCore::start_loop() {
  std::lock_guard lock(mutex);
  running = true;
  loop_thread = std::this_thread::get_id();
}

void LoopCore::end_loop() {
  std::deque<Task> left;
  {
    std::lock_guard lock(mutex);
    running = false;
    loop_thread = {};
    left.swap(tasks);
  }
  auto error = std::make_exception_ptr(WindowError("the window loop has ended"));
  for (auto& task : left) task.fail(error);
}

void LoopCore::run_callbacks(const std::vector<std::function<void()>>& callbacks,
                             const char* event) {
  for (const auto& callback : callbacks) {
    try {
      callback();
    } catch (const std::exception& error) {
      // A callback's failure must not unwind through GTK's C frames.
      corvane::log().warning("window \"{}\" callback failed: {}", event, error.what());
    } catch (...) {
      corvane::log().warning("window \"{}\" callback failed", event);
    }
  }
}

void require_shown(const WindowState& state) {
  if (state.closed) throw WindowError("the window is closed");
  if (!state.window) throw WindowError("the window is not shown yet");
}

}  // namespace corvane::platform::detail
