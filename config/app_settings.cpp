// The values of the application settings that are not plain records:
// start-page and update URLs, plugin settings and the resolution of a
// window's start URL.
#include <string>
#include <string_view>

#include "config/built_in_context.h"

namespace corvelle {

std::string start_page_url_text() {
  return "https://" + std::string(APP_HOST) + std::string(START_PATH);
}

std::string update_endpoint_url_text() {
  return "https://" + std::string(APP_HOST) + "/downloads/latest.json";
}

nlohmann::json deep_link_plugin_settings() {
  // The scheme list has one element, DEEP_LINK_SCHEME.
  return nlohmann::json{{"desktop", {{"schemes", nlohmann::json::array({DEEP_LINK_SCHEME})}}}};
}

nlohmann::json updater_plugin_settings() {
  // The endpoint is built from update_endpoint_url_text, so the update URL is written in one place
  // only.
  return nlohmann::json{
      {"endpoints", nlohmann::json::array({update_endpoint_url_text()})},
      {"pubkey", UPDATE_PUBLIC_KEY},
      {"windows", {{"installMode", "passive"}}},
  };
}

Result<url::UrlRecord, std::string> resolve_window_start_url(const WindowSettings& settings,
                                                             const AppSettings& app) {
  // An external window returns before the front-end URL is consulted, so it starts even when no
  // front-end URL is configured.
  if (settings.url.kind == WindowUrl::Kind::external) {
    if (!settings.url.external) return make_error(std::string("window has no external URL"));
    return *settings.url.external;
  }
  if (!app.frontend_url) return make_error(std::string("no front-end URL is configured"));
  if (settings.url.app_page_path == APP_INDEX_PAGE) return *app.frontend_url;
  auto resolved = url::parse(settings.url.app_page_path, &*app.frontend_url);
  if (resolved.has_error()) {
    return make_error("application page '" + settings.url.app_page_path +
                      "' does not resolve: " + resolved.error().reason);
  }
  return std::move(resolved).value();
}

}  // namespace corvelle
