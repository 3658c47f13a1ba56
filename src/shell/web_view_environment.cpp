/*
 * Fills in the web view's profile folder, engine switches and language, then writes them onto a
 * window builder. web_view_environment takes each value from the window's own options first, then
 * falls back to the local application data folder, the default switch list and the system
 * language. prepare_web_view_environment traces the result and moves it into builder.web_view,
 * replacing those three fields.
 */
#include "shell/web_view_environment.h"

#include <filesystem>

#include "config/built_in_context.h"
#include "support/trace.h"
#include "support/utf8.h"

namespace corvelle::shell {

WebViewEnvironment web_view_environment(const framework::AppContext& app,
                                        const platform::WebViewOptions& web_view) {
  WebViewEnvironment environment;
  if (web_view.user_data_folder) {
    environment.user_data_folder = web_view.user_data_folder;
  } else {
    auto local = app.platform().known_folder(platform::KnownFolder::local_app_data);
    // When the known-folder lookup fails, user_data_folder stays empty, so the engine uses its own
    // default profile folder.
    if (local.ok()) {
      environment.user_data_folder =
          utf8::path_text(local.value() / app.config().app_settings.identity.identifier);
    }
  }

  if (!web_view.browser_arguments.empty()) {
    environment.browser_arguments = web_view.browser_arguments;
  } else {
    environment.browser_arguments = std::string(DEFAULT_BROWSER_ARGUMENTS);
    // The autoplay switch is appended only to the default list; a list from the window settings is
    // used exactly as given.
    if (web_view.autoplay_without_gesture) {
      environment.browser_arguments += ' ';
      environment.browser_arguments += AUTOPLAY_BROWSER_ARGUMENT;
    }
  }

  environment.language = app.platform().user_default_ui_language().value_or(std::string());
  return environment;
}

void prepare_web_view_environment(const framework::AppContext& app,
                                  framework::WebWindowBuilder& builder) {
  WebViewEnvironment environment = web_view_environment(app, builder.web_view);
  trace("web view environment: data folder {}, language {}",
        environment.user_data_folder.value_or("(engine default)"),
        environment.language.empty() ? "(engine default)" : environment.language);
  builder.web_view.user_data_folder = std::move(environment.user_data_folder);
  builder.web_view.browser_arguments = std::move(environment.browser_arguments);
  builder.web_view.language = std::move(environment.language);
}

}  // namespace corvelle::shell
