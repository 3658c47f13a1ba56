// The main window: its web view with the navigation policy's hooks, the web
// view environment and the shell's page script.
#pragma once

#include <string>

#include "framework/app_context.h"
#include "framework/error.h"
#include "framework/window.h"

namespace corvelle::shell {

// The shell's page script filled for this build: the package version of the
// configuration, APP_HOST, the in-app path prefixes and START_PATH.
[[nodiscard]] std::string shell_init_script_for(const framework::AppContext& app);

// Creates the main window and its web view from the first configured window
// settings labelled "main" (none is a fatal error), with the navigation,
// new-window and page-load hooks of the navigation policy and the shell's
// page script (main-frame-only flag set). The framework keeps the window; it
// is found again by its label.
[[nodiscard]] framework::FrameworkResult<void> create_main_window(const framework::AppContext& app);

}  // namespace corvelle::shell
