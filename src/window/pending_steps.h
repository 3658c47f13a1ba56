// Steps 3 and 4 of the setup hook: the update schedule (src/updater) and deep
// links. Until the update schedule lands its call does nothing at all: no
// update task is started, and nothing claims otherwise.
#pragma once

#include "framework/app_context.h"

namespace corvelle::window {

// Awaits the update schedule: will clone `app`, create the shared runtime on
// first use and spawn check_for_updates_periodically detached.
void start_periodic_update_check(const framework::AppContext& app);

// Registers handle_deep_link_event for "deep-link://new-url", then hands the
// deep-link service's current list (the start-up links) to handle_deep_links.
void subscribe_deep_links(const framework::AppContext& app);

}  // namespace corvelle::window
