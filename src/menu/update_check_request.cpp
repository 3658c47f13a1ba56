#include "menu/update_check_request.h"

namespace corvelle::menu {

// Awaits the updater's spawn_check_for_updates_now: until it is part of the
// build this starts nothing.
void start_user_update_check(const framework::AppContext& /*app*/) {}

}  // namespace corvelle::menu
