// Parts of the setup hook whose subsystems are not part of the shell yet: the
// main web view's environment (src/webview) and deep links. Until they land
// each call does nothing at all: the web view keeps the engine's default
// profile folder, switches and language, and no deep-link listener is
// registered, and nothing claims otherwise.
#pragma once

#include "framework/app_context.h"
#include "framework/window.h"

namespace corvelle::window {

// Awaits the web view environment: will set the main web view's user data
// folder (the bundle identifier inside the local application data folder),
// browser switches and language on `builder`.
void prepare_main_web_view_environment(const framework::AppContext& app,
                                       framework::WebWindowBuilder& builder);

// Awaits deep links: will register handle_deep_link_event for
// "deep-link://new-url" and hand current_deep_links to handle_deep_links.
void subscribe_deep_links(const framework::AppContext& app);

}  // namespace corvelle::window
