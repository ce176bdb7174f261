// File and folder dialogs over a window (GTK's native file chooser, run modally on the loop
// thread).

#include "platform/window/file_filter.hpp"
#include "platform/window/loop_core.hpp"

namespace corvane::platform {
namespace {

struct ChooserRequest {
  GtkFileChooserAction action;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::string current_name;  // save dialog: the proposed file name
};

// Loop thread. Blocks in a nested loop until the user answers or the window closes.
std::vector<std::filesystem::path> run_chooser(detail::WindowState& state,
                                               const ChooserRequest& request) {
  // The script bridge's worker threads can queue further requests while the nested loop below is
  // running, and that loop still takes them. state.dialog is what turns away a second dialog over
  // the same window.
  require_shown(state);
  if (state.dialog) throw WindowError("a dialog is already open over this window");
  GtkFileChooserNative* native = gtk_file_chooser_native_new(nullptr, GTK_WINDOW(state.window),
                                                             request.action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  for (const auto& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    std::string name = filter.description;
    for (std::size_t i = 0; i < filter.patterns.size(); ++i) {
      // For patterns "*.m3u8" and "*.m3u" the shown name grows to "Playlist M3U (*.m3u8;*.m3u)".
      // The user sees the patterns as written, while the filter itself gets the glob that ignores
      // case. parse_filter_label() guarantees at least one pattern, so the closing bracket has its
      // partner.
      name += (i == 0 ? " (" : ";") + filter.patterns[i];
      gtk_file_filter_add_pattern(gtk_filter, case_insensitive_glob(filter.patterns[i]).c_str());
    }
    name += ")";
    gtk_file_filter_set_name(gtk_filter, name.c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  if (request.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.current_name.empty()) {
      gtk_file_chooser_set_current_name(chooser, request.current_name.c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);

  // Set only while the nested loop runs, and cleared before the dialog is released below, so the
  // state never keeps a pointer to a freed dialog.
  state.dialog = GTK_NATIVE_DIALOG(native);
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
  state.dialog = nullptr;

  std::vector<std::filesystem::path> chosen;
  // Cancelling or closing the dialog gives another response, and the result stays empty.
  if (response == GTK_RESPONSE_ACCEPT) {
    // The list and its strings belong to the caller: each path is copied before its string is
    // freed, then the nodes go.
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = files; item; item = item->next) {
      chosen.emplace_back(static_cast<const char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(files);
  }
  g_object_unref(native);
  return chosen;
}

// An empty list, meaning the user chose nothing, becomes an absent value.
std::optional<std::filesystem::path> first(std::vector<std::filesystem::path> paths) {
  if (paths.empty()) return std::nullopt;
  return std::move(paths.front());
}

}  // namespace

std::optional<std::filesystem::path> Window::folder_dialog() {
  const ChooserRequest request{GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, {}, {}};
  // Capturing the request by reference is sound because invoke() returns only after the task has
  // run or failed.
  return first(core_->invoke([&] { return run_chooser(*state_, request); }));
}

std::vector<std::filesystem::path> Window::open_dialog(
    bool multiple, const std::vector<std::string>& filter_labels) {
  ChooserRequest request{GTK_FILE_CHOOSER_ACTION_OPEN, multiple, {}, {}};
  // Labels are parsed on the calling thread, so a malformed one throws before any dialog appears.
  for (const auto& label : filter_labels) request.filters.push_back(parse_filter_label(label));
  return core_->invoke([&] { return run_chooser(*state_, request); });
}

std::optional<std::filesystem::path> Window::save_dialog(const std::string& default_name,
                                                         const std::string& filter_label) {
  ChooserRequest request{GTK_FILE_CHOOSER_ACTION_SAVE, false, {}, default_name};
  // An empty label means no filter; parse_filter_label() would reject it.
  if (!filter_label.empty()) request.filters.push_back(parse_filter_label(filter_label));
  return first(core_->invoke([&] { return run_chooser(*state_, request); }));
}

}  // namespace corvane::platform
