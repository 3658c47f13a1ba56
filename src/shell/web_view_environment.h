// The environment of the main window's web view: where its profile lives
// (cookies, storage, cache), the engine switches and the language.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app_context.h"
#include "framework/window.h"

namespace corvelle::shell {

// The switches every web view gets: the framework's default list.
inline constexpr std::string_view DEFAULT_BROWSER_ARGUMENTS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
// Appended while media may play without a user gesture.
inline constexpr std::string_view AUTOPLAY_BROWSER_ARGUMENT =
    "--autoplay-policy=no-user-gesture-required";

struct WebViewEnvironment {
  // None: the engine's own default profile folder.
  std::optional<std::string> user_data_folder;
  std::string browser_arguments;
  // Empty: the engine's default language.
  std::string language;

  bool operator==(const WebViewEnvironment&) const = default;
};

// The environment for a web view whose other options are `web_view` (what
// prepare_web_window made from the window settings):
// - user data folder: the one the window settings name, else the bundle
//   identifier inside the user's local application data folder, else none;
// - browser arguments: the ones the window settings name (they replace the
//   whole list), else the default list followed by the autoplay switch when
//   autoplay without a gesture is on;
// - language: the user's default user-interface language, if the system
//   names one.
[[nodiscard]] WebViewEnvironment web_view_environment(const framework::AppContext& app,
                                                      const platform::WebViewOptions& web_view);

// Sets the environment above on the builder's web-view part.
void prepare_web_view_environment(const framework::AppContext& app,
                                  framework::WebWindowBuilder& builder);

}  // namespace corvelle::shell
