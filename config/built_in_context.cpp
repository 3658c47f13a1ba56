// Assembles the built-in configuration from the build-time settings.
#include "config/built_in_context.h"

#include <string>
#include <utility>

namespace corvelle {
namespace {

WindowSettings main_window_settings() {
  // The url field keeps its default app page, "index.html", so the main window starts at the
  // front-end URL itself.
  WindowSettings window;  // framework defaults, then the shell's eight values
  window.label = std::string(MAIN_WINDOW_LABEL);
  window.create = false;  // the setup hook creates it
  window.center = true;
  window.width = 1440;
  window.height = 900;
  window.min_width = 1024;
  window.min_height = 640;
  window.title = std::string(PRODUCT_NAME);
  return window;
}

// Wraps url::parse so that the error names the offending text along with the parser's reason.
Result<url::UrlRecord, std::string> parse_built_in_url(const std::string& text) {
  auto parsed = url::parse(text);
  if (parsed.has_error()) {
    return make_error("built-in URL '" + text + "' does not parse: " + parsed.error().reason);
  }
  return std::move(parsed).value();
}

Result<AppSettings, std::string> app_settings() {
  AppSettings settings;
  settings.identity = AppIdentity{std::string(PRODUCT_NAME), std::string(PRODUCT_VERSION),
                                  std::string(BUNDLE_IDENTIFIER)};
  settings.windows.push_back(main_window_settings());
  settings.tray_icon = std::nullopt;

  // The start-page URL is parsed once and fills both the front-end and development URLs.
  auto frontend = parse_built_in_url(start_page_url_text());
  if (frontend.has_error()) return make_error(std::move(frontend).error());
  // The copy must come before the move on the next line; swapping the two would leave frontend_url
  // holding a moved-from record.
  settings.frontend_url = frontend.value();
  settings.dev_url = std::move(frontend).value();

  settings.security = SecuritySettings{};  // no CSP, no prototype freezing, no extra headers
  settings.security.pattern = PageBridgePattern::brownfield;
  settings.global_page_api = GlobalPageApi::hidden;
  settings.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
  // emplace does not overwrite an existing key; the map is still empty here, so both entries are
  // inserted.
  settings.plugins.emplace(std::string(DEEP_LINK_PLUGIN_KEY), deep_link_plugin_settings());
  settings.plugins.emplace(std::string(UPDATER_PLUGIN_KEY), updater_plugin_settings());
  return settings;
}

Result<PackageMetadata, std::string> package_metadata() {
  // PRODUCT_VERSION must parse as a semantic version, or the whole context fails.
  auto version = semver::parse_version(PRODUCT_VERSION);
  if (version.has_error()) {
    return make_error("built-in version '" + std::string(PRODUCT_VERSION) +
                      "' is not a semantic version: " + version.error());
  }
  PackageMetadata metadata;
  metadata.name = std::string(PRODUCT_NAME);
  metadata.version = std::move(version).value();
  metadata.authors = "";
  metadata.description = std::string(PACKAGE_DESCRIPTION);
  metadata.package_identifier = std::string(PACKAGE_IDENTIFIER);
  return metadata;
}

}  // namespace

// Each failing step returns early, so no partly built context is ever returned.
Result<BuiltInContext, std::string> build_context(AssetSource assets) {
  BuiltInContext context;

  auto settings = app_settings();
  if (settings.has_error()) return make_error(std::move(settings).error());
  context.app_settings = std::move(settings).value();

  // AssetSource holds spans only, so the tables they point to must outlive the context.
  context.assets = assets;
  context.default_window_icon = window_icon();

  auto metadata = package_metadata();
  if (metadata.has_error()) return make_error(std::move(metadata).error());
  context.package_info = std::move(metadata).value();

  // This matches the security.pattern that app_settings sets.
  context.pattern = PageBridgePattern::brownfield;
  context.permission_manifests = build_permission_manifests();

  // The table arrives as source text only; compiling it in place sets every matcher, and until
  // then each glob and URL pattern matches nothing.
  context.permission_table = permission_table_data();
  // The error prefix marks which part failed; compiled exists only inside this if statement.
  if (auto compiled = compile_permission_patterns(context.permission_table); compiled.has_error()) {
    return make_error("permission table: " + compiled.error());
  }
  return context;
}

}  // namespace corvelle
