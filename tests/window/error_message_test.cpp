#include "platform/window/error_message.hpp"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <string>

namespace corvane::platform {
namespace {

struct Seen {
  std::string title;
  std::string text;
};

// Called by the dialog's own loop: once the message is on screen, reads it and closes it as the
// user's button would.
gboolean answer_the_dialog(gpointer data) {
  auto& seen = *static_cast<Seen*>(data);
  GList* windows = gtk_window_list_toplevels();
  bool answered = false;
  for (GList* it = windows; it; it = it->next) {
    if (!GTK_IS_MESSAGE_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    gchar* text = nullptr;
    gchar* secondary = nullptr;
    g_object_get(it->data, "text", &text, "secondary-text", &secondary, nullptr);
    seen.title = text ? text : "";
    seen.text = secondary ? secondary : "";
    g_free(text);
    g_free(secondary);
    gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_CLOSE);
    answered = true;
  }
  g_list_free(windows);
  return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

TEST(ErrorMessage, ShowsTitleAndTextAndReturnsWhenClosed) {
  Seen seen;
  g_timeout_add(20, answer_the_dialog, &seen);
  // Markup-like text is shown as it stands, never interpreted.
  const std::string text = "La bibliothèque /data/<library>.db est endommagée : 100 % intacte ?";
  EXPECT_TRUE(show_error_message("Corvane", text));
  EXPECT_EQ(seen.title, "Corvane");
  EXPECT_EQ(seen.text, text);
}

}  // namespace
}  // namespace corvane::platform
