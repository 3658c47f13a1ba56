// The gtk layer's windows (geometry in physical pixels, the close request)
// and message dialogs (buttons in order, the answer, cancellation), on a real
// display (Xvfb when DISPLAY is unset).
#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "gtk_test_support.h"
#include "platform/gtk/gtk_platform.h"

namespace corvelle::platform::gtk {
namespace {

using testing::pump_until;

class GtkWindowDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::ensure_display()) GTEST_SKIP() << "no display and no Xvfb";
    GtkPlatformSettings settings;
    settings.registry_file = dir_.path() / "registry.json";
    platform_ = create_gtk_platform(settings);
  }
  testing::TempDir dir_;
  std::unique_ptr<Platform> platform_;
};

TEST_F(GtkWindowDialog, TheMainWindowOpensCentredAtItsSizeAndAClosedWindowStaysOpen) {
  WindowOptions options;
  options.title = "Corvelle";
  options.inner_size = {1440, 900};
  options.min_inner_size = LogicalSize{1024, 640};
  options.center = true;
  std::vector<WindowEventKind> events;
  auto window = platform_->create_window(options, [&](WindowEvent& e) {
    events.push_back(e.kind);
    if (e.kind == WindowEventKind::close_requested) e.cancel_close();
  });
  ASSERT_TRUE(window.ok());
  NativeWindow& w = *window.value();
  ASSERT_TRUE(pump_until([&] { return w.inner_size().value() == PhysicalSize{1440, 900}; }));
  ASSERT_TRUE(pump_until([&] { return w.outer_position().value() == PhysicalPosition{240, 90}; }));
  EXPECT_EQ(w.scale_factor().value(), 1.0);
  EXPECT_TRUE(w.is_visible().value());
  EXPECT_TRUE(w.is_decorated().value());

  // Smaller than the minimum is refused.
  ASSERT_TRUE(w.set_inner_size(PhysicalSize{800, 500}).ok());
  testing::pump_for(std::chrono::milliseconds(300));
  EXPECT_GE(w.inner_size().value().width, 1024u);
  EXPECT_GE(w.inner_size().value().height, 640u);
  ASSERT_TRUE(w.set_outer_position(PhysicalPosition{10, 20}).ok());
  ASSERT_TRUE(pump_until([&] { return w.outer_position().value() == PhysicalPosition{10, 20}; }));
  // Reported once the window manager's answer has settled.
  events.clear();
  EXPECT_TRUE(pump_until([&] {
    return std::find(events.begin(), events.end(), WindowEventKind::moved) != events.end();
  }));

  // The close box: the hook sees the request; the window is still there.
  GList* tops = gtk_window_list_toplevels();
  GtkWindow* native = nullptr;
  for (GList* l = tops; l; l = l->next) {
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Corvelle") == 0) native = GTK_WINDOW(l->data);
  }
  g_list_free(tops);
  ASSERT_NE(native, nullptr);
  gtk_window_close(native);
  ASSERT_TRUE(pump_until([&] {
    return std::find(events.begin(), events.end(), WindowEventKind::close_requested) != events.end();
  }));
  EXPECT_TRUE(w.is_visible().value());
  ASSERT_TRUE(w.hide().ok());
  EXPECT_FALSE(w.is_visible().value());

  auto monitors = platform_->available_monitors();
  ASSERT_TRUE(monitors.ok());
  ASSERT_EQ(monitors.value().size(), 1u);
  EXPECT_EQ(monitors.value()[0].size, (PhysicalSize{1920, 1080}));
  EXPECT_EQ(monitors.value()[0].position, (PhysicalPosition{0, 0}));
}

// Finds the open dialog titled `title` (event-loop thread).
GtkWidget* find_dialog(const char* title) {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0) {
      found = GTK_WIDGET(l->data);
    }
  }
  g_list_free(tops);
  return found;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
std::vector<std::string> button_labels(GtkWidget* dialog) {
  std::vector<std::string> labels;
  GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* c = children; c; c = c->next) {
    if (GTK_IS_BUTTON(c->data)) labels.emplace_back(gtk_button_get_label(GTK_BUTTON(c->data)));
  }
  g_list_free(children);
  return labels;
}
G_GNUC_END_IGNORE_DEPRECATIONS

TEST_F(GtkWindowDialog, ADialogShowsItsButtonsInOrderAndAnswersTheChosenOne) {
  TaskDialogConfig config;
  config.flags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
  config.window_title = "Update available";
  config.main_icon = TaskDialogIcon::information;
  config.content = "Corvelle 0.2.0 is available. <Install> it now?";
  config.buttons = {{1000, "Update now"}, {1001, "Later"}};
  // Asked from a worker thread, as the update flow does; the loop goes on.
  auto answer = std::async(std::launch::async, [&] { return platform_->show_task_dialog(config); });
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] { return (dialog = find_dialog("Update available")) != nullptr; }));
  EXPECT_EQ(button_labels(dialog), (std::vector<std::string>{"Update now", "Later"}));
  // The content is shown as text, markup characters included.
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  EXPECT_STREQ(text, "Corvelle 0.2.0 is available. &lt;Install&gt; it now?");
  g_free(text);
  GtkMessageType type;
  g_object_get(dialog, "message-type", &type, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_INFO);
  // The first button is the default: Enter chooses it.
  gtk_window_activate_default(GTK_WINDOW(dialog));
  ASSERT_TRUE(pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto result = answer.get();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), 1000);

  // Closing it (close box or Esc) is cancel.
  auto second = std::async(std::launch::async, [&] { return platform_->show_task_dialog(config); });
  ASSERT_TRUE(pump_until([&] { return (dialog = find_dialog("Update available")) != nullptr; }));
  // The close box and Esc both end in the dialog's delete response.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(pump_until([&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(second.get().value(), DIALOG_ID_CANCEL);
}

// The first descendant of `widget` of `type`, depth first.
GtkWidget* find_descendant(GtkWidget* widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
    found = find_descendant(GTK_WIDGET(c->data), type);
  }
  g_list_free(children);
  return found;
}

// Release notes of a quarter of the manifest's bound: the dialog shows the
// whole text, in a scrolled text view (whose layout is done a screenful at a
// time) rather than in the message label (laid out whole, and repeatedly,
// on the event loop), and the loop goes on serving while it is up.
TEST_F(GtkWindowDialog, ALongTextIsShownWholeInAScrolledViewAndTheLoopGoesOn) {
  std::string notes;
  while (notes.size() < 256 * 1024) notes += "- Faster start and fewer redraws, item " + std::to_string(notes.size()) + "\n";
  TaskDialogConfig config;
  config.flags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
  config.window_title = "Long notes";
  config.main_icon = TaskDialogIcon::information;
  config.content = "Corvelle 0.2.0 is available (you have 0.1.3).\n\n" + notes +
                   "\n\nThe app will restart after installing.";
  config.buttons = {{1000, "Update now"}, {1001, "Later"}};
  auto answer = std::async(std::launch::async, [&] { return platform_->show_task_dialog(config); });
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] { return (dialog = find_dialog("Long notes")) != nullptr; }));
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GtkWidget* view = find_descendant(area, GTK_TYPE_TEXT_VIEW);
  ASSERT_NE(view, nullptr) << "the text is not in a text view";
  EXPECT_TRUE(GTK_IS_SCROLLED_WINDOW(gtk_widget_get_parent(view)));
  EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(view)));
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* shown = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  EXPECT_EQ(std::string(shown), config.content);  // the whole text, not cut
  g_free(shown);
  // No label holds the text.
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* c = children; c != nullptr; c = c->next) {
    if (GTK_IS_LABEL(c->data)) EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(c->data)), "");
  }
  g_list_free(children);
  // The loop serves a job posted while the dialog is up.
  std::atomic<bool> served{false};
  ASSERT_TRUE(platform_->post_to_event_loop([&] { served = true; }));
  EXPECT_TRUE(pump_until([&] { return served.load(); }));
  EXPECT_EQ(button_labels(dialog), (std::vector<std::string>{"Update now", "Later"}));
  gtk_dialog_response(GTK_DIALOG(dialog), 1001);
  ASSERT_TRUE(pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(answer.get().value(), 1001);
}

TEST_F(GtkWindowDialog, WithoutCancellationTheCloseBoxDoesNothing) {
  TaskDialogConfig config;
  config.window_title = "Strict";
  config.main_icon = TaskDialogIcon::error;
  config.content = "Pick one";
  config.common_buttons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON;
  auto answer = std::async(std::launch::async, [&] { return platform_->show_task_dialog(config); });
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] { return (dialog = find_dialog("Strict")) != nullptr; }));
  EXPECT_EQ(button_labels(dialog), (std::vector<std::string>{"Yes", "No"}));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  testing::pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_NE(find_dialog("Strict"), nullptr);
  gtk_dialog_response(GTK_DIALOG(find_dialog("Strict")), DIALOG_ID_NO);
  ASSERT_TRUE(pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(answer.get().value(), DIALOG_ID_NO);
}

}  // namespace
}  // namespace corvelle::platform::gtk
