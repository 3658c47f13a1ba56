// The main window's navigation and new-window hooks: application-host pages
// and harmless in-page schemes load, outside links go to the system's default
// handler, everything else is blocked, and no second window ever opens. The
// navigation hook also starts the reachability probe whenever the web view
// heads for the application host and no probe is running.
//
// Both hooks run on the event-loop thread. The setup hook attaches them with
// a clone of the AppContext each:
//
//   builder.set_navigation_hook([app](const framework::NavigationRequest& r) {
//     return navigation::handle_navigation_request(app, r);
//   });
//   builder.set_new_window_hook([app](framework::NewWindowRequest r) {
//     return navigation::handle_new_window_request(app, std::move(r));
//   });
#pragma once

#include <atomic>

#include "framework/app_context.h"
#include "framework/window.h"

namespace corvelle::navigation {

// Set while a reachability probe thread runs (set by the navigation hook,
// cleared by the probe). Process-wide, initially clear.
extern std::atomic<bool> probe_in_flight;

// The navigation hook: true lets the navigation go on.
//   refuse   -> false, nothing opened;
//   external -> the URL goes to the default handler, false;
//   allow, not the application host (about:blank, data:, blob:) -> true;
//   allow, application host -> true, and a probe thread starts unless one runs.
[[nodiscard]] bool handle_navigation_request(const framework::AppContext& app,
                                             const framework::NavigationRequest& request);

// The new-window hook: always deny. An http/https page of the application
// host loads in the main window instead; an external URL goes to the default
// handler; anything else does nothing. The request (with its two opener
// references) is consumed and released exactly once.
[[nodiscard]] framework::NewWindowDecision handle_new_window_request(
    const framework::AppContext& app, framework::NewWindowRequest request);

}  // namespace corvelle::navigation
