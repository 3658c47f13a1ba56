// The application's setup hook. The framework runs it once, on the event-loop
// thread, at the first ready event. In this order it
//   1. creates the main window (create_main_window);
//   2. builds the tray icon and its menu (build_tray);
//   3. starts the periodic update check (detached on the shared runtime,
//      first check after 8 s);
//   4. subscribes to deep links (subscribe_to_deep_link_event);
//   5. hands the deep links the shell was started with to the handler
//      (open_start_up_deep_links).
// An error of steps 1 and 2 ends the hook with that error (the framework then
// stops the program); steps 3 to 5 report none.
#pragma once

#include "framework/app_context.h"
#include "framework/error.h"

namespace corvelle::shell {

[[nodiscard]] framework::FrameworkResult<void> setup_app(const framework::AppContext& app);

}  // namespace corvelle::shell
