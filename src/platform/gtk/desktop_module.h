// The gtk layer's desktop half -- GTK windows and dialogs, the tray and its
// menus, toasts, launching and the WebKitGTK web views -- lives in a module of
// its own, lib/corvelle/libcorvelle-desktop.so beside the program's bin
// folder, the only code that links GTK, libnotify and WebKitGTK. The program
// loads it, and connects to the display, on the first call that needs it on
// the event-loop thread (at the latest when the event loop starts running),
// so that a launch that ends before that (a second launch handing its
// arguments to the running shell) loads none of those libraries, the hundred
// and more libraries below them included.
//
// This header is the contract between the two sides: the program lends the
// module the layer functions that keep the layer's own state (the module
// must not have copies of them), and the module answers with its entry
// points, the functions of gtk_internal.h. Both sides are built from the
// same sources in the same build; the version number only guards against a
// stale module file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

typedef struct _GtkWidget GtkWidget;

namespace corvelle::platform::gtk {

inline constexpr int DESKTOP_MODULE_VERSION = 3;
inline constexpr const char* DESKTOP_MODULE_FILE = "libcorvelle-desktop.so";
inline constexpr const char* DESKTOP_MODULE_ENTRY = "corvelle_desktop_module";

// What the program lends the module.
struct DesktopModuleHost {
  int version = DESKTOP_MODULE_VERSION;
  bool (*gtk_is_available)() = nullptr;
  void (*invoke_on_main_thread)(std::function<void()> job) = nullptr;
  OsError (*os_error)(std::uint32_t code) = nullptr;
  OsError (*os_error_from_errno)(int err) = nullptr;
  void (*trace_callback_exception)(std::string_view where, const char* what) noexcept = nullptr;
};

// What the module gives back: GTK's initialisation, and the layer's desktop
// functions of gtk_internal.h.
struct DesktopModule {
  int version = DESKTOP_MODULE_VERSION;
  // gtk_init_check; true when there is a display. Event-loop thread.
  bool (*init_gtk)() = nullptr;
  OsResult<std::unique_ptr<NativeWindow>> (*create_gtk_window)(const WindowOptions& options,
                                                               WindowEventHandler on_event,
                                                               std::shared_ptr<Clock> clock) = nullptr;
  OsResult<std::vector<Monitor>> (*gtk_monitors)() = nullptr;
  OsResult<std::unique_ptr<NativeWebView>> (*create_gtk_web_view)(NativeWindow& window,
                                                                  const WebViewOptions& options,
                                                                  WebViewHandlers handlers,
                                                                  const std::filesystem::path& extension_folder,
                                                                  const std::filesystem::path& gate_folder) = nullptr;
  std::string (*webkit_runtime_version)() = nullptr;
  OsResult<std::shared_ptr<NativeMenuItem>> (*create_gtk_menu_item)(const MenuItemOptions& options) = nullptr;
  OsResult<std::shared_ptr<NativeMenu>> (*create_gtk_menu)(const std::vector<std::shared_ptr<NativeMenuItem>>& items,
                                                           MenuActivationHandler on_activate) = nullptr;
  OsResult<std::unique_ptr<NativeTrayIcon>> (*create_gtk_tray_icon)(const TrayIconOptions& options,
                                                                   std::shared_ptr<NativeMenu> menu,
                                                                   TrayPointerHandler on_pointer) = nullptr;
  OsResult<int> (*show_gtk_task_dialog)(const TaskDialogConfig& config) = nullptr;
  OsResult<void> (*show_notification_toast)(std::string_view app_id, std::string_view toast_xml) = nullptr;
  OsResult<void> (*launch_with_default_handler)(std::string_view url) = nullptr;
  OsResult<void> (*launch_shell_execute)(const ShellExecuteRequest& request) = nullptr;
  // The GtkMenuItem widget of an item the module made (null for any other).
  GtkWidget* (*gtk_menu_item_widget)(NativeMenuItem& item) = nullptr;
};

// The module's one exported function, DESKTOP_MODULE_ENTRY: takes the host
// (kept for the process's lifetime) and returns the module's entry points,
// or null when the versions differ.
using DesktopModuleEntry = const DesktopModule* (*)(const DesktopModuleHost* host);

// The module file beside the running program.
std::filesystem::path default_desktop_module();

// Loads the module (once; any thread) and answers its entry points, or null
// with `error` saying why it is missing.
const DesktopModule* desktop_module(std::string* error = nullptr);

// On the event-loop thread: loads the module and initialises GTK, once; true
// when there is a display (what gtk_is_available() answers from then on).
bool init_desktop();

}  // namespace corvelle::platform::gtk
