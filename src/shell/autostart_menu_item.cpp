/*
 * Registers the tray's launch-at-login item in the application state and looks it up there, giving
 * null when none is registered.
 */
#include "shell/autostart_menu_item.h"

namespace corvelle::shell {

bool register_autostart_menu_item(const framework::AppContext& app, framework::MenuItem item) {
  return app.manage(AutostartMenuItem{std::move(item)});
}

AutostartMenuItem* find_autostart_menu_item(const framework::AppContext& app) {
  return app.try_state<AutostartMenuItem>();
}

}  // namespace corvelle::shell
