#include "shell/setup_hook.h"

#include "shell/deep_links.h"
#include "shell/main_window.h"
#include "shell/tray_menu.h"
#include "updater/schedule.h"

namespace corvelle::shell {

framework::FrameworkResult<void> setup_app(const framework::AppContext& app) {
  // 1. The main window.
  if (auto created = create_main_window(app); created.has_error()) return created;
  // 2. The tray icon and its menu.
  if (auto tray = build_tray(app); tray.has_error()) return tray;
  // 3. The periodic update check runs detached on the shared runtime
  // (created here on first use) for the rest of the process.
  updater::spawn_check_for_updates_periodically(framework::clone_app_context(app));
  // 4. The deep-link listener.
  subscribe_to_deep_link_event(app);
  // 5. The start-up deep links.
  open_start_up_deep_links(app);
  return Ok{};
}

}  // namespace corvelle::shell
