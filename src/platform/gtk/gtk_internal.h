// Internal declarations of the gtk layer, shared by its .cpp files only.
// Native types appear as opaque forward declarations; the native headers
// themselves are included by the .cpp files.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;

namespace corvelle::platform::gtk {

// Queues `job` to run on the thread of the default GLib main context (the
// event loop). Any thread.
void invoke_on_main_thread(std::function<void()> job);

// Whether GTK could be initialised (a display is there); false until
// init_desktop() has run (desktop_module.h).
bool gtk_is_available();

// A GdkPixbuf (a new reference) of an RGBA image; null for an invalid image.
GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image);

// ---- windows ---------------------------------------------------------------

class GtkNativeWindow;
// The window's geometry timers run on `clock` (the platform's, which the
// window shares).
OsResult<std::unique_ptr<NativeWindow>> create_gtk_window(const WindowOptions& options,
                                                          WindowEventHandler on_event, std::shared_ptr<Clock> clock);
// The window's GtkWindow widget, for a NativeWindow made by create_gtk_window
// (null for any other).
GtkWidget* gtk_window_widget(NativeWindow& window);
OsResult<std::vector<Monitor>> gtk_monitors();

// ---- web views ---------------------------------------------------------------

OsResult<std::unique_ptr<NativeWebView>> create_gtk_web_view(NativeWindow& window, const WebViewOptions& options,
                                                             WebViewHandlers handlers,
                                                             const std::filesystem::path& extension_folder,
                                                             const std::filesystem::path& gate_folder);
std::string webkit_runtime_version();
// The version of the web engine that web views would get, without loading the
// desktop module; none when the module is missing (desktop_module.h).
std::optional<std::string> web_view_engine_version();

// ---- menus and tray ----------------------------------------------------------

OsResult<std::shared_ptr<NativeMenuItem>> create_gtk_menu_item(const MenuItemOptions& options);
OsResult<std::shared_ptr<NativeMenu>> create_gtk_menu(const std::vector<std::shared_ptr<NativeMenuItem>>& items,
                                                      MenuActivationHandler on_activate);
// The item's GtkMenuItem widget, for an item made by create_gtk_menu_item
// (null for any other).
GtkWidget* gtk_menu_item_widget(NativeMenuItem& item);
OsResult<std::unique_ptr<NativeTrayIcon>> create_gtk_tray_icon(const TrayIconOptions& options,
                                                               std::shared_ptr<NativeMenu> menu,
                                                               TrayPointerHandler on_pointer);

// ---- dialogs, notifications, launching ----------------------------------------

// Blocks the calling thread until the dialog is answered; the dialog itself
// lives on the event loop. On the event-loop thread it runs a nested loop.
OsResult<int> show_gtk_task_dialog(const TaskDialogConfig& config);
OsResult<void> show_notification_toast(std::string_view app_id, std::string_view toast_xml);
OsResult<void> launch_with_default_handler(std::string_view url);
OsResult<void> launch_shell_execute(const ShellExecuteRequest& request);

}  // namespace corvelle::platform::gtk
