// Steps 3 and 4 of the setup hook, whose subsystems are not part of the shell
// yet: the update schedule (src/updater) and deep links (src/navigation).
// Until they land each call does nothing at all: no update task is started
// and no deep-link listener is registered, and nothing claims otherwise.
#pragma once

#include "framework/app_context.h"

namespace corvelle::window {

// Awaits the update schedule: will clone `app`, create the shared runtime on
// first use and spawn check_for_updates_periodically detached.
void start_periodic_update_check(const framework::AppContext& app);

// Awaits deep links: will register handle_deep_link_event for
// "deep-link://new-url" and hand current_deep_links to handle_deep_links.
void subscribe_deep_links(const framework::AppContext& app);

}  // namespace corvelle::window
