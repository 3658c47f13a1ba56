// The main window and the setup hook.
//
// setup_app is the application's setup hook: the framework runs it once, on
// the event-loop thread, at the first ready event. In this order it
//   1. creates the main window (create_main_window);
//   2. builds the tray icon and its menu (tray::build_tray);
//   3. starts the periodic update check (detached, first check after 8 s);
//   4. subscribes to deep links and hands over the ones the shell was started
//      with.
// An error of steps 1 and 2 ends the hook with that error (the framework then
// stops the program); steps 3 and 4 report none.
#pragma once

#include <string>

#include "framework/app_context.h"
#include "framework/error.h"
#include "framework/window.h"

namespace corvelle::window {

// The shell's page script filled for this build: the package version of the
// configuration, APP_HOST, the in-app path prefixes and START_PATH.
[[nodiscard]] std::string shell_init_script_for(const framework::AppContext& app);

// Creates the main window and its web view from the first configured window
// settings labelled "main" (none is a fatal error), with the navigation,
// new-window and page-load hooks of the navigation policy and the shell's
// page script (main-frame-only flag set). The framework keeps the window; it
// is found again by its label.
[[nodiscard]] framework::FrameworkResult<void> create_main_window(const framework::AppContext& app);

[[nodiscard]] framework::FrameworkResult<void> setup_app(const framework::AppContext& app);

}  // namespace corvelle::window
