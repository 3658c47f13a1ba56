// The shell's tray icon and its five-entry menu:
//
//   "tray-open"       "Open Corvelle"
//   separator
//   "tray-autostart"  "Launch at login"  (check item: launch at login as read now)
//   separator
//   "tray-quit"       "Quit Corvelle"
//
// The icon "main-tray" shows the configuration's window icon with the product
// name as its tooltip. The right button opens the menu; the left button opens
// no menu, and its release shows the main window through the click hook.
// Each item's id is the command its activation sends to the application's
// menu-command hook (menu_commands.h). The check item is kept in the
// application state as AutostartMenuItem.
#pragma once

#include <string>
#include <string_view>

#include "framework/app_context.h"
#include "framework/error.h"

namespace corvelle::shell {

inline constexpr std::string_view TRAY_ID = "main-tray";
inline constexpr std::string_view TRAY_AUTOSTART_TEXT = "Launch at login";

// "Open Corvelle" and "Quit Corvelle".
[[nodiscard]] std::string tray_open_text();
[[nodiscard]] std::string tray_quit_text();

// Builds the tray icon with its menu, installs the click hook and registers
// the check item as AutostartMenuItem (once the icon exists). Event-loop
// thread, after the main window exists. An item, the menu or the icon that
// cannot be made ends it with the framework's error (nothing is registered);
// a configuration without a window icon is a fatal error.
[[nodiscard]] framework::FrameworkResult<void> build_tray(const framework::AppContext& app);

}  // namespace corvelle::shell
