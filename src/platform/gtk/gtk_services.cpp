// Message dialogs (GtkMessageDialog from a task-dialog configuration),
// toasts (libnotify from the toast XML), and launching (GIO's default
// handler for URLs, an argument vector for the open verb).
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <mutex>

#include "platform/callback_guard.h"
#include "platform/gtk/command_line.h"
#include "platform/gtk/dialog_text.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/toast_xml.h"

namespace corvelle::platform::gtk {

namespace {

// ---- dialogs -------------------------------------------------------------------

constexpr int DIALOG_ID_RETRY = 4;
constexpr int DIALOG_ID_CLOSE = 8;

struct CommonButton {
  std::uint32_t flag;
  int id;
  const char* text;
};
// In the order the task dialog lays them out, after the custom buttons.
constexpr CommonButton COMMON_BUTTONS[] = {
    {TDCBF_OK_BUTTON, DIALOG_ID_OK, "OK"},       {TDCBF_YES_BUTTON, DIALOG_ID_YES, "Yes"},
    {TDCBF_NO_BUTTON, DIALOG_ID_NO, "No"},       {TDCBF_RETRY_BUTTON, DIALOG_ID_RETRY, "Retry"},
    {TDCBF_CANCEL_BUTTON, DIALOG_ID_CANCEL, "Cancel"}, {TDCBF_CLOSE_BUTTON, DIALOG_ID_CLOSE, "Close"},
};

std::string escape_markup(std::string_view text) {
  gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

// The content as Pango markup: text escaped, with <a href="...">...</a>
// kept as links when hyperlinks are on.
std::string content_markup(const std::string& content, bool links) {
  if (!links) return escape_markup(content);
  std::string out;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t open = content.find("<a href=\"", pos);
    if (open == std::string::npos) break;
    std::size_t href_end = content.find("\">", open + 9);
    std::size_t close = href_end == std::string::npos ? std::string::npos : content.find("</a>", href_end + 2);
    if (close == std::string::npos) break;
    out += escape_markup(std::string_view(content).substr(pos, open - pos));
    std::string href = content.substr(open + 9, href_end - open - 9);
    std::string label = content.substr(href_end + 2, close - href_end - 2);
    out += "<a href=\"" + escape_markup(href) + "\">" + escape_markup(label) + "</a>";
    pos = close + 4;
  }
  out += escape_markup(std::string_view(content).substr(pos));
  return out;
}

struct DialogRun {
  TaskDialogConfig config;
  bool cancellable = false;
  std::function<void(int)> done;
  GtkWidget* dialog = nullptr;
};

gboolean on_activate_link(GtkLabel*, gchar* uri, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  if (run->config.on_hyperlink) {
    guard_callback("gtk dialog hyperlink", [&] { run->config.on_hyperlink(uri ? uri : ""); });
  }
  return TRUE;
}

void on_response(GtkDialog*, gint response, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  int answer;
  if (response == GTK_RESPONSE_DELETE_EVENT) {
    if (!run->cancellable) return;  // Esc and the close box do nothing then
    answer = DIALOG_ID_CANCEL;
  } else if (response >= 0) {
    answer = response;
  } else {
    answer = DIALOG_ID_CANCEL;
  }
  GtkWidget* dialog = run->dialog;
  auto done = std::move(run->done);
  gtk_widget_destroy(dialog);  // frees `run` through the destroy notify
  if (done) done(answer);
}

// The size of the scrolled area of a long text, in pixels.
constexpr int SCROLLED_TEXT_WIDTH = 560;
constexpr int SCROLLED_TEXT_HEIGHT = 320;

// Puts `text` into a read-only, word-wrapped text view in a scrolled area of
// the dialog's message area. The view lays out what is on screen first and
// the rest in small steps while the loop goes on. Without an instruction the
// message dialog's own (empty) label is hidden.
void add_scrolled_text(GtkWidget* dialog, const std::string& text, bool keep_label) {
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  if (!keep_label) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* child = children; child != nullptr; child = child->next) {
      if (GTK_IS_LABEL(child->data)) {
        gtk_widget_hide(GTK_WIDGET(child->data));
        gtk_widget_set_no_show_all(GTK_WIDGET(child->data), TRUE);
      }
    }
    g_list_free(children);
  }
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_widget_set_name(view, "corvelle-dialog-text");
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.data(),
                           static_cast<gint>(text.size()));
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(scrolled), SCROLLED_TEXT_WIDTH);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scrolled), SCROLLED_TEXT_HEIGHT);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  gtk_box_pack_start(GTK_BOX(area), scrolled, TRUE, TRUE, 0);
  gtk_widget_show_all(scrolled);
}

// Builds and shows the dialog; `done` gets the answer. Event-loop thread.
void open_dialog(const TaskDialogConfig& config, std::function<void(int)> done) {
  GtkMessageType type = GTK_MESSAGE_OTHER;
  switch (config.main_icon) {
    case TaskDialogIcon::information: type = GTK_MESSAGE_INFO; break;
    case TaskDialogIcon::warning: type = GTK_MESSAGE_WARNING; break;
    case TaskDialogIcon::error: type = GTK_MESSAGE_ERROR; break;
    case TaskDialogIcon::none: type = GTK_MESSAGE_OTHER; break;
  }
  bool links = (config.flags & TDF_ENABLE_HYPERLINKS) != 0;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, static_cast<GtkDialogFlags>(0), type, GTK_BUTTONS_NONE, nullptr);
  auto* run = new DialogRun{config, false, std::move(done), dialog};
  g_object_set_data_full(G_OBJECT(dialog), "corvelle-dialog-run", run,
                         [](gpointer r) { delete static_cast<DialogRun*>(r); });
  gtk_window_set_title(GTK_WINDOW(dialog), config.window_title.c_str());
  const bool scrolled = dialog_text_form(config.content) == DialogTextForm::scrolled;
  if (scrolled) {
    // Too long for a label: the instruction (if any) stays in the label,
    // the content goes to a scrolled text view (as plain text; links in so
    // long a text are not made clickable).
    if (config.main_instruction) {
      gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), escape_markup(*config.main_instruction).c_str());
    }
    add_scrolled_text(dialog, config.content, config.main_instruction.has_value());
  } else if (config.main_instruction) {
    gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), escape_markup(*config.main_instruction).c_str());
    gtk_message_dialog_format_secondary_markup(GTK_MESSAGE_DIALOG(dialog), "%s",
                                               content_markup(config.content, links).c_str());
  } else {
    gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), content_markup(config.content, links).c_str());
  }
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_LABEL(child->data)) g_signal_connect(child->data, "activate-link", G_CALLBACK(on_activate_link), run);
  }
  g_list_free(children);

  std::vector<int> ids;
  for (const auto& button : config.buttons) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), button.text.c_str(), button.id);
    ids.push_back(button.id);
  }
  for (const auto& common : COMMON_BUTTONS) {
    if ((config.common_buttons & common.flag) == 0) continue;
    gtk_dialog_add_button(GTK_DIALOG(dialog), common.text, common.id);
    ids.push_back(common.id);
  }
  if (ids.empty()) {  // a task dialog without buttons shows OK
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", DIALOG_ID_OK);
    ids.push_back(DIALOG_ID_OK);
  }
  bool has_cancel = false;
  for (int id : ids) has_cancel = has_cancel || id == DIALOG_ID_CANCEL;
  run->cancellable = (config.flags & TDF_ALLOW_DIALOG_CANCELLATION) != 0 || has_cancel;
  gtk_window_set_deletable(GTK_WINDOW(dialog), run->cancellable);

  int default_id = ids.front();
  for (int id : ids) {
    if (config.default_button != 0 && id == config.default_button) default_id = id;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_id);
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), default_id)) {
    gtk_widget_set_can_default(button, TRUE);
    gtk_widget_grab_default(button);
    gtk_widget_grab_focus(button);
  }
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), run);
  gtk_window_present(GTK_WINDOW(dialog));
}

// ---- notifications ---------------------------------------------------------------

std::mutex notify_mutex;

// Whether the notification server reads the body as markup (the
// "body-markup" capability of the desktop notification protocol).
bool server_reads_body_markup() {
  bool markup = false;
  GList* caps = notify_get_server_caps();
  for (GList* cap = caps; cap != nullptr; cap = cap->next) {
    if (cap->data != nullptr && std::strcmp(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

// Text for a body that the server reads as markup. Only "&", "<" and ">"
// are written as entities: servers accept these three everywhere, while some
// do not know numeric references such as the "&#39;" that
// g_markup_escape_text writes for an apostrophe (and show them as they are).
std::string body_markup_of(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

OsResult<int> show_gtk_task_dialog(const TaskDialogConfig& config) {
  if (!gtk_is_available()) return make_error(OsError{0, "dialog error: no display"});
  if (g_main_context_is_owner(g_main_context_default())) {
    // On the event loop itself: wait in a nested loop.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int answer = DIALOG_ID_CANCEL;
    open_dialog(config, [&answer, loop](int id) {
      answer = id;
      g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return answer;
  }
  auto answer = std::make_shared<std::promise<int>>();
  std::future<int> future = answer->get_future();
  invoke_on_main_thread([config, answer] { open_dialog(config, [answer](int id) { answer->set_value(id); }); });
  return future.get();
}

OsResult<void> show_notification_toast(std::string_view app_id, std::string_view toast_xml) {
  auto content = parse_toast_xml(toast_xml);
  if (content.has_error()) return make_error(OsError{OS_ERROR_INVALID_PARAMETER, "invalid toast XML: " + content.error()});
  std::lock_guard lock(notify_mutex);
  std::string app_name(app_id.empty() ? std::string_view("corvelle") : app_id);
  if (!notify_is_initted()) {
    if (!notify_init(app_name.c_str())) return make_error(OsError{0, "the notification service is not available"});
  } else {
    notify_set_app_name(app_name.c_str());
  }
  const ToastContent& toast = content.value();
  std::string title = toast.title();
  // The body is text: a server that reads markup there gets it escaped, so
  // that it shows the characters (a page's "<b>" or "<a href>" included).
  std::string body = toast.body();
  if (!body.empty() && server_reads_body_markup()) body = body_markup_of(body);
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
  notify_notification_set_timeout(notification,
                                  toast.duration == ToastDuration::long_duration ? 25000 : NOTIFY_EXPIRES_DEFAULT);
  switch (toast.sound) {
    case ToastSound::silent:
      notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
      break;
    case ToastSound::named:
      if (auto name = freedesktop_sound_name(toast.sound_src)) {
        notify_notification_set_hint(notification, "sound-name", g_variant_new_string(name->c_str()));
      } else {
        notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
      }
      break;
    case ToastSound::system_default:
      break;
  }
  GError* error = nullptr;
  gboolean shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (!shown) {
    std::string message = error ? error->message : "the notification could not be shown";
    if (error) g_error_free(error);
    return make_error(OsError{0, message});
  }
  return Ok{};
}

OsResult<void> launch_with_default_handler(std::string_view url) {
  std::string text(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "no default handler";
    bool no_handler = error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NOT_SUPPORTED;
    if (error) g_error_free(error);
    return make_error(OsError{no_handler ? OS_ERROR_NO_ASSOCIATION : 0, message});
  }
  return Ok{};
}

OsResult<void> launch_shell_execute(const ShellExecuteRequest& request) {
  if (!request.verb.empty() && request.verb != "open") return make_error(os_error(OS_ERROR_NO_ASSOCIATION));
  if (request.file.empty()) return make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
  // A file that is not a program opens with its default application, as the
  // open verb does with a document; its parameters do not apply then.
  struct stat st {};
  bool exists = ::stat(request.file.c_str(), &st) == 0;
  if (exists && S_ISREG(st.st_mode) && ::access(request.file.c_str(), X_OK) != 0) {
    GFile* file = g_file_new_for_path(request.file.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    auto launched = launch_with_default_handler(uri);
    g_free(uri);
    return launched;
  }
  std::vector<std::string> args{request.file};
  for (auto& arg : split_windows_parameters(request.parameters)) args.push_back(std::move(arg));
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSpawnFlags flags = request.file.find('/') == std::string::npos ? G_SPAWN_SEARCH_PATH : G_SPAWN_DEFAULT;
  if (!g_spawn_async(request.directory ? request.directory->c_str() : nullptr, argv.data(), nullptr, flags, nullptr,
                     nullptr, nullptr, &error)) {
    std::uint32_t code = 0;
    if (error && error->domain == G_SPAWN_ERROR) {
      switch (error->code) {
        case G_SPAWN_ERROR_NOENT: code = OS_ERROR_FILE_NOT_FOUND; break;
        case G_SPAWN_ERROR_ACCES:
        case G_SPAWN_ERROR_PERM: code = OS_ERROR_ACCESS_DENIED; break;
        case G_SPAWN_ERROR_CHDIR: code = OS_ERROR_PATH_NOT_FOUND; break;
        default: code = 0; break;
      }
    }
    OsError failure = code != 0 ? os_error(code) : OsError{0, error ? error->message : "the program could not start"};
    if (error) g_error_free(error);
    return make_error(failure);
  }
  return Ok{};
}

}  // namespace corvelle::platform::gtk
