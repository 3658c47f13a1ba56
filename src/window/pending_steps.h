// Parts of the setup hook that meet other subsystems: the main web view's
// environment (src/webview), which is not part of the shell yet (until it
// lands the call does nothing at all: the web view keeps the engine's default
// profile folder, switches and language, and nothing claims otherwise), and
// the deep-link subscription.
#pragma once

#include "framework/app_context.h"
#include "framework/window.h"

namespace corvelle::window {

// Awaits the web view environment: will set the main web view's user data
// folder (the bundle identifier inside the local application data folder),
// browser switches and language on `builder`.
void prepare_main_web_view_environment(const framework::AppContext& app,
                                       framework::WebWindowBuilder& builder);

// Registers handle_deep_link_event for "deep-link://new-url", then hands the
// deep-link service's current list (the start-up links) to handle_deep_links.
void subscribe_deep_links(const framework::AppContext& app);

}  // namespace corvelle::window
