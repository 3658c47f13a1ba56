#include "menu/update_check_request.h"

#include "updater/schedule.h"

namespace corvelle::menu {

void start_user_update_check(const framework::AppContext& app) {
  // The task holds its own clone of `app`; its handle is not kept, so it runs
  // detached and this returns at once.
  updater::spawn_check_for_updates_now(app);
}

}  // namespace corvelle::menu
