/*
 * Creates the main window from the configured "main" window settings: it copies those settings,
 * prepares a web-window builder, sets up the web view environment, installs the navigation
 * policy's three hooks and the filled shell script, then builds the window. A missing "main" entry
 * is fatal, while a prepare or build error is handed back to the caller unchanged. Nothing is kept
 * here; the window is found again later by its label.
 */
#include "shell/main_window.h"

#include <optional>
#include <utility>

#include "config/built_in_context.h"
#include "framework/fatal.h"
#include "navigation/navigation_hooks.h"
#include "navigation/page_load.h"
#include "navigation/url_policy.h"
#include "shell/shell_init_script.h"
#include "shell/web_view_environment.h"

namespace corvelle::shell {

std::string shell_init_script_for(const framework::AppContext& app) {
  return fill_shell_init_script(app.config().package_info.version.to_string(), APP_HOST,
                                navigation::APP_PATH_PREFIXES, START_PATH);
}

framework::FrameworkResult<void> create_main_window(const framework::AppContext& app) {
  const WindowSettings* configured =
      find_window_settings(app.config().app_settings, MAIN_WINDOW_LABEL);
  if (configured == nullptr) {
    fatal_error("the built-in configuration must describe the \"main\" window");
  }
  const WindowSettings settings = *configured;
  // Each hook lambda captures its own clone, so it still holds a context after this function
  // returns.
  framework::AppContext navigation_app = framework::clone_app_context(app);
  framework::AppContext new_window_app = framework::clone_app_context(app);
  const std::string script = shell_init_script_for(app);

  // An error here returns before any hook or script is set, so no window is built.
  auto prepared = framework::prepare_web_window(app, settings);
  if (prepared.has_error()) return make_error(std::move(prepared).error());
  framework::WebWindowBuilder builder = std::move(prepared).value();
  // Profile folder, engine switches and language of the web view.
  prepare_web_view_environment(app, builder);

  builder.set_navigation_hook([navigation_app](const framework::NavigationRequest& request) {
    return navigation::handle_navigation_request(navigation_app, request);
  });
  builder.set_new_window_hook([new_window_app](framework::NewWindowRequest request) {
    return navigation::handle_new_window_request(new_window_app, std::move(request));
  });
  builder.set_page_load_hook(navigation::handle_page_load);
  builder.add_init_script(script, /*main_frame_only=*/true);

  auto built = framework::build_web_window(app, std::move(builder));
  if (built.has_error()) return make_error(std::move(built).error());
  return Ok{};
}

}  // namespace corvelle::shell
