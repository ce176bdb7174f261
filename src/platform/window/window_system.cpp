/*
 * Creates windows and runs the GTK loop that shows them. A window made before the loop runs is
 * only put in the shared core's open list, and run() shows it later; one made while it runs is
 * listed and shown through invoke(). run() needs GTK initialised first, then the web context, then
 * the loop, because showing a window uses that context. The open list is shared between threads
 * under the core's mutex, and the loop ends once it is empty.
 */
#include "platform/window/window_system.hpp"

#include "platform/script_bridge.hpp"
#include "platform/window/loop_core.hpp"

namespace corvane::platform {
namespace {

// Loop thread. The web context whose pages keep their cookies and storage in `folder`.
WebKitWebContext* make_context(const std::filesystem::path& folder, bool private_mode) {
  WebKitWebsiteDataManager* data = nullptr;
  if (private_mode) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A folder that already exists is no error here; only a real failure to create it throws.
    if (error) {
      throw WindowError("cannot create the web view's storage folder " + folder.string() + ": " +
                        error.message());
    }
    const auto cache = folder / "cache";
    data = webkit_website_data_manager_new("base-data-directory", folder.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
    // Without this call WebKit keeps cookies in memory only, even though the data manager has a
    // folder.
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data), (folder / "cookies.sqlite").c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference, so ours is dropped.
  g_object_unref(data);
  return context;
}

}  // namespace

WindowSystem::WindowSystem() : core_(std::make_shared<detail::LoopCore>()) {}

WindowSystem::~WindowSystem() = default;

std::shared_ptr<Window> WindowSystem::create_window(const WindowOptions& options) {
  auto state = std::make_unique<detail::WindowState>();
  if (!gdk_rgba_parse(&state->background, options.background.c_str())) {
    throw WindowError("invalid background colour: \"" + options.background + "\"");
  }
  // A minimum of 0 is allowed and means no limit, while width and height must be at least 1.
  if (options.width <= 0 || options.height <= 0 || options.min_width < 0 ||
      options.min_height < 0) {
    throw WindowError("invalid window size");
  }
  state->options = options;
  if (options.bridge) {
    for (auto& name : options.bridge->function_names()) {
      // Names starting with an underscore stay hidden from the page: "_reset" is skipped, "open"
      // is kept. Calls are later checked against this same list.
      if (!name.empty() && name.front() != '_') state->functions.push_back(std::move(name));
    }
  }
  std::shared_ptr<Window> window(new Window(core_, std::move(state)));
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->running) {
      core_->open.push_back(window);  // shown when the loop starts
      return window;
    }
  }
  core_->invoke([&] {
    {
      // Locked only for the append, not around invoke(): the loop thread takes this mutex too, and
      // waiting for it with the lock held could block both.
      std::lock_guard lock(core_->mutex);
      core_->open.push_back(window);
    }
    core_->show(window);
  });
  return window;
}

void WindowSystem::run(const std::filesystem::path& storage_folder, bool private_mode) {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->running) throw WindowError("the window loop is already running");
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    throw WindowError("cannot open the display: the window needs a graphical session");
  }
  core_->context = make_context(storage_folder, private_mode);
  core_->start_loop();
  // Ends the loop and then drops the context on every way out, also when showing a window throws.
  struct LoopEnd {
    detail::LoopCore& core;
    ~LoopEnd() {
      core.end_loop();
      g_object_unref(core.context);
      core.context = nullptr;
    }
  } loop_end{*core_};

  // windows() returns a copy, so callbacks may open or close windows during this pass. Those
  // already shown or closed are skipped.
  for (const auto& window : windows()) {
    if (!window->state_->window && !window->closed()) core_->show(window);
  }
  // With no window left, nothing would call gtk_main_quit(), so the loop is not entered.
  if (!windows().empty()) gtk_main();
}

std::vector<std::shared_ptr<Window>> WindowSystem::windows() const {
  std::lock_guard lock(core_->mutex);
  return core_->open;
}

}  // namespace corvane::platform
