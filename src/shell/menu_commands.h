// The application's menu-command hook: every activation of a menu or tray
// menu item reaches handle_menu_command with the item's id, which is compared
// with each id of the table as a whole text, byte for byte (case and length
// count). An id that is not in the table does nothing.
//
//   "tray-open"           show_main_window
//   "tray-quit"           exit with code 0 through the event loop (when the
//                         loop is gone: the framework's clean-up, then the
//                         process ends at once with code 0)
//   "tray-autostart"      launch at login as the (already flipped) check mark
//                         now says; on failure the mark is set back to what
//                         the registry holds
//   "menu-back"           history.back() in the main window
//   "menu-forward"        history.forward() in the main window
//   "menu-lock"           the DOM event "cv:lock" on the main window's window
//   "menu-reload"         reload a page of the application host (or of a
//                         subdomain); any other page, or none, loads ORIGIN,
//                         the site root
//   "menu-check-updates"  the update check asked for by the user, detached on
//                         the shared runtime
//
// The tray menu carries the first three; the shell makes no item with the
// other five ids. Runs on the event-loop thread.
#pragma once

#include <array>
#include <string_view>

#include "framework/app_context.h"
#include "framework/menu.h"

namespace corvelle::shell {

inline constexpr std::string_view TRAY_OPEN_COMMAND = "tray-open";
inline constexpr std::string_view TRAY_QUIT_COMMAND = "tray-quit";
inline constexpr std::string_view TRAY_AUTOSTART_COMMAND = "tray-autostart";
inline constexpr std::string_view MENU_BACK_COMMAND = "menu-back";
inline constexpr std::string_view MENU_FORWARD_COMMAND = "menu-forward";
inline constexpr std::string_view MENU_LOCK_COMMAND = "menu-lock";
inline constexpr std::string_view MENU_RELOAD_COMMAND = "menu-reload";
inline constexpr std::string_view MENU_CHECK_UPDATES_COMMAND = "menu-check-updates";

// The scripts of the three page commands.
inline constexpr std::string_view HISTORY_BACK_SCRIPT = "history.back()";
inline constexpr std::string_view HISTORY_FORWARD_SCRIPT = "history.forward()";
inline constexpr std::string_view LOCK_EVENT_SCRIPT =
    "window.dispatchEvent(new CustomEvent('cv:lock'))";

// The exit code of "tray-quit".
inline constexpr int QUIT_EXIT_CODE = 0;

void handle_menu_command(const framework::AppContext& app, framework::MenuCommand command);

// The commands, each on its own (what the table runs).
void quit_shell(const framework::AppContext& app);
void toggle_launch_at_login(const framework::AppContext& app);
void reload_main_window(const framework::AppContext& app);

}  // namespace corvelle::shell
