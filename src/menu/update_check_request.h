// The "menu-check-updates" command's one call into the updater.
#pragma once

#include "framework/app_context.h"

namespace corvelle::menu {

// Starts the update check asked for by the user: check_for_updates_now with a
// clone of `app`, detached on the shared runtime (created on first use); the
// caller does not wait for it.
void start_user_update_check(const framework::AppContext& app);

}  // namespace corvelle::menu
