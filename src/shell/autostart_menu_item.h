// The tray's "Launch at login" check item, kept in the application state so
// that the menu-command handler can read and repair its check mark. It is the
// only menu object the shell keeps a handle to.
#pragma once

#include "framework/app_context.h"
#include "framework/menu.h"

namespace corvelle::shell {

struct AutostartMenuItem {
  framework::MenuItem item;
};

// Registers the item once; when one is registered already, the earlier one
// stays and `item` is dropped (the answer is then false).
bool register_autostart_menu_item(const framework::AppContext& app, framework::MenuItem item);

// The registered item, or null.
AutostartMenuItem* find_autostart_menu_item(const framework::AppContext& app);

}  // namespace corvelle::shell
