// Shell actions shared by the tray, the menu commands, the second-instance
// hand-over and deep links, and the two hooks that keep the shell alive in
// the notification area.
//
// Every action finds the main window again by MAIN_WINDOW_LABEL for each call
// and keeps no handle. A missing main window makes each action a no-op, and
// errors of the window requests are dropped: none of these reports anything
// to its caller. All run on the event-loop thread in this shell (the window
// requests would be queued to the loop from any other thread).
#pragma once

#include <string_view>

#include "framework/app_context.h"
#include "framework/menu.h"
#include "framework/window.h"

namespace corvelle::shell {

// Shows the main window, takes it out of the minimised state and gives it the
// input focus: all three requests, in this order, whatever its state, each
// made even when the one before it failed.
void show_main_window(const framework::AppContext& app);

// Runs `script` in the main window's web view; its result is not asked for.
void run_script_in_main_window(const framework::AppContext& app, std::string_view script);

// Whether launch at login is on, read from the registry now; any error of the
// query counts as off.
[[nodiscard]] bool autostart_enabled(const framework::AppContext& app);

// The application's window-event hook: a close request of any window keeps
// the window open and hides it instead, so the shell goes on in the tray.
// While the tray icon is not shown (no tray host), the window is minimised
// instead of hidden, so that the user keeps a way back to it.
void hide_on_close(const framework::WebWindow& window, framework::WindowEventInfo& event);

// The tray icon's click hook: the release of the left button shows the main
// window; every other pointer event (presses, right and middle clicks, double
// clicks, enter, move, leave) is ignored.
void handle_tray_click(const framework::TrayIcon& tray, framework::TrayPointerEvent event);

}  // namespace corvelle::shell
