#include "shell/shell_actions.h"

#include <string>

#include "config/built_in_context.h"
#include "services/launch_at_login.h"

namespace corvelle::shell {

void show_main_window(const framework::AppContext& app) {
  auto window = framework::find_web_window(app, MAIN_WINDOW_LABEL);
  if (!window) return;
  (void)framework::show_window(*window);
  (void)framework::unminimize_window(*window);
  (void)framework::focus_window(*window);
}

void run_script_in_main_window(const framework::AppContext& app, std::string_view script) {
  auto window = framework::find_web_window(app, MAIN_WINDOW_LABEL);
  if (!window) return;
  (void)framework::run_web_view_script(*window, std::string(script));
}

bool autostart_enabled(const framework::AppContext& app) {
  auto enabled = services::query_launch_at_login(services::autostart_state(app));
  return enabled.ok() && enabled.value();
}

void hide_on_close(const framework::WebWindow& window, framework::WindowEventInfo& event) {
  if (event.kind != framework::WindowEventKind::close_requested) return;
  event.cancel_close();
  // A hidden window comes back only through the tray icon (or a second
  // launch). While no notification area shows the icon, as on a desktop
  // without a system tray, the window is minimised instead, so that the
  // taskbar still leads back to it.
  auto tray_shown = framework::tray_icon_shown(window.app());
  if (tray_shown.ok() && tray_shown.value()) {
    (void)framework::hide_window(window);
  } else {
    (void)framework::minimize_window(window);
  }
}

void handle_tray_click(const framework::TrayIcon& tray, framework::TrayPointerEvent event) {
  if (event.kind == platform::TrayPointerKind::click &&
      event.button == platform::MouseButton::left &&
      event.button_state == platform::MouseButtonState::up) {
    show_main_window(tray.app());
  }
}

}  // namespace corvelle::shell
