#include "shell/menu_commands.h"

#include <optional>
#include <string>

#include "config/built_in_context.h"
#include "framework/app.h"
#include "framework/window.h"
#include "navigation/url_policy.h"
#include "services/launch_at_login.h"
#include "shell/autostart_menu_item.h"
#include "shell/shell_actions.h"
#include "support/trace.h"
#include "support/url.h"
#include "updater/schedule.h"

namespace corvelle::shell {

void quit_shell(const framework::AppContext& app) {
  // Through the event loop: its exit event runs the services' exit work and
  // the process then ends with the code.
  if (framework::request_app_exit(app, QUIT_EXIT_CODE)) return;
  // The loop is gone: clean up here and end at once.
  framework::release_resources_before_exit(app);
  framework::exit_process(app, QUIT_EXIT_CODE);
}

void toggle_launch_at_login(const framework::AppContext& app) {
  // The state map's lock is held only inside the look-up.
  const AutostartMenuItem* registered = find_autostart_menu_item(app);
  if (registered == nullptr) return;
  const framework::MenuItem item = registered->item;

  // The menu flipped the mark before reporting the activation, so it reads as
  // what the user asked for; an unreadable mark counts as clear.
  auto mark = framework::read_check_mark(app, item);
  const bool wanted = mark.ok() && mark.value();

  services::LaunchAtLoginManager& manager = services::autostart_state(app);
  auto changed = wanted ? services::enable_launch_at_login(manager)
                        : services::disable_launch_at_login(manager);
  if (changed.ok()) {
    trace("autostart: {}", wanted ? "enabled" : "disabled");
    return;
  }
  trace("autostart: failed to change: {}", changed.error().text());
  // Show what the registry really holds.
  const bool enabled = autostart_enabled(app);
  (void)framework::set_check_mark(
      app, item, enabled ? framework::CheckMark::set : framework::CheckMark::clear);
}

void reload_main_window(const framework::AppContext& app) {
  auto window = framework::find_web_window(app, MAIN_WINDOW_LABEL);
  if (!window) return;

  std::optional<framework::ParsedUrl> current;
  if (auto text = framework::current_web_view_url(*window); text.ok()) {
    if (auto parsed = url::parse(text.value()); parsed.ok()) current = std::move(parsed).value();
  }
  if (current && navigation::is_app_host(*current)) {
    (void)framework::reload_web_view(*window);
    return;
  }
  // The offline page, about:blank, an outside page or an unknown one: the
  // site root of the application host, parsed afresh.
  if (auto origin = url::parse(navigation::ORIGIN); origin.ok()) {
    (void)framework::navigate_window(*window, origin.value());
  }
}

void handle_menu_command(const framework::AppContext& app, framework::MenuCommand command) {
  trace("menu: {}", command);
  const std::string_view id = command;
  if (id == TRAY_OPEN_COMMAND) {
    show_main_window(app);
  } else if (id == TRAY_QUIT_COMMAND) {
    quit_shell(app);
  } else if (id == TRAY_AUTOSTART_COMMAND) {
    toggle_launch_at_login(app);
  } else if (id == MENU_BACK_COMMAND) {
    run_script_in_main_window(app, HISTORY_BACK_SCRIPT);
  } else if (id == MENU_FORWARD_COMMAND) {
    run_script_in_main_window(app, HISTORY_FORWARD_SCRIPT);
  } else if (id == MENU_LOCK_COMMAND) {
    run_script_in_main_window(app, LOCK_EVENT_SCRIPT);
  } else if (id == MENU_RELOAD_COMMAND) {
    reload_main_window(app);
  } else if (id == MENU_CHECK_UPDATES_COMMAND) {
    // The task holds its own clone of `app`; its handle is not kept, so it
    // runs detached and this returns at once.
    updater::spawn_check_for_updates_now(app);
  }
  // The command text is released when it goes out of scope here.
}

}  // namespace corvelle::shell
