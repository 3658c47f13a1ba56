// The assembled built-in configuration: window settings, start-page URLs,
// plugin settings, package metadata, security settings and the asset source.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/build_settings.h"
#include "config/built_in_context.h"
#include "support/url.h"

namespace corvelle {
namespace {

// One built context is shared by every test in the suite. It is built once in SetUpTestSuite,
// deleted in TearDownTestSuite, and read only through the const accessors below. A test that needs
// to change a window copies main_window() first, so the shared record stays as it was built.
class BuiltInContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The context is built from a default-constructed AssetSource. A failed build stops the suite
    // setup through ASSERT_TRUE and reports the builder's error text.
    auto built = build_context(AssetSource{});
    ASSERT_TRUE(built.ok()) << built.error();
    // The built value is moved out of the result into a heap object that this suite owns until
    // TearDownTestSuite.
    context_ = new BuiltInContext(std::move(built).value());
  }
  static void TearDownTestSuite() {
    delete context_;
    // Resetting to null after the delete leaves no dangling pointer if the suite is set up again,
    // for example when the tests are repeated.
    context_ = nullptr;
  }
  static const BuiltInContext& context() { return *context_; }
  // at(0) throws std::out_of_range rather than reading past an empty window list. The first test
  // asserts that there is exactly one window.
  static const WindowSettings& main_window() { return context_->app_settings.windows.at(0); }

 private:
  // Declaring it static inline lets the pointer be defined and zero-initialised inside the class,
  // with no separate out-of-class definition.
  static inline BuiltInContext* context_ = nullptr;
};

TEST_F(BuiltInContextTest, OneMainWindowCreatedBySetupAndCentred) {
  ASSERT_EQ(context().app_settings.windows.size(), 1u);
  const WindowSettings& window = main_window();
  EXPECT_EQ(window.label, "main");
  // find_window_settings returns a pointer to the matching element of the window list, or null
  // when nothing matches. MAIN_WINDOW_LABEL must lead to this very element, and the "Main" lookup
  // shows that labels are matched case-sensitively.
  EXPECT_EQ(find_window_settings(context().app_settings, MAIN_WINDOW_LABEL), &window);
  EXPECT_EQ(find_window_settings(context().app_settings, "Main"), nullptr);
  // The window is not created automatically from these settings. It is made later, as the test
  // name says, by setup.
  EXPECT_FALSE(window.create);
  EXPECT_TRUE(window.center);
  // No explicit x or y is set, so the window's position comes only from centring.
  EXPECT_FALSE(window.x.has_value());
  EXPECT_FALSE(window.y.has_value());
  EXPECT_EQ(window.width, 1440.0);
  EXPECT_EQ(window.height, 900.0);
  // Minimum sizes are set while both maximum sizes stay empty.
  EXPECT_EQ(window.min_width, std::optional<double>(1024.0));
  EXPECT_EQ(window.min_height, std::optional<double>(640.0));
  EXPECT_FALSE(window.max_width.has_value());
  EXPECT_FALSE(window.max_height.has_value());
  EXPECT_EQ(window.title, "Corvelle");
  // The URL is an app-page path rather than a full URL. resolve_window_start_url turns it into the
  // real start address, as the tests further down show.
  EXPECT_EQ(window.url.kind, WindowUrl::Kind::app_page);
  EXPECT_EQ(window.url.app_page_path, "index.html");
}

// Every setting the shell leaves alone keeps the framework's default.
TEST_F(BuiltInContextTest, MainWindowKeepsFrameworkDefaults) {
  const WindowSettings& w = main_window();
  // Each flag is paired with its settings key so that the `<< key` on a failing expectation names
  // the offending setting.
  const std::vector<std::pair<const char*, bool>> true_by_default = {
      {"dragDropEnabled", w.drag_drop_enabled},
      {"resizable", w.resizable},
      {"maximizable", w.maximizable},
      {"minimizable", w.minimizable},
      {"closable", w.closable},
      {"focus", w.focus},
      {"focusable", w.focusable},
      {"visible", w.visible},
      {"decorations", w.decorations},
      {"shadow", w.shadow},
      {"allowLinkPreview", w.allow_link_preview},
      {"generalAutofillEnabled", w.general_autofill_enabled},
  };
  for (const auto& [key, value] : true_by_default) EXPECT_TRUE(value) << key;
  const std::vector<std::pair<const char*, bool>> false_by_default = {
      {"fullscreen", w.fullscreen},
      {"transparent", w.transparent},
      {"maximized", w.maximized},
      {"alwaysOnBottom", w.always_on_bottom},
      {"alwaysOnTop", w.always_on_top},
      {"visibleOnAllWorkspaces", w.visible_on_all_workspaces},
      {"contentProtected", w.content_protected},
      {"skipTaskbar", w.skip_taskbar},
      {"hiddenTitle", w.hidden_title},
      {"acceptFirstMouse", w.accept_first_mouse},
      {"incognito", w.incognito},
      {"zoomHotkeysEnabled", w.zoom_hotkeys_enabled},
      {"browserExtensionsEnabled", w.browser_extensions_enabled},
      {"useHttpsScheme", w.use_https_scheme},
      {"javascriptDisabled", w.javascript_disabled},
      {"disableInputAccessoryView", w.disable_input_accessory_view},
  };
  for (const auto& [key, value] : false_by_default) EXPECT_FALSE(value) << key;
  // The optional fields are reduced to has_value() flags, so one loop can check that none of them
  // is set.
  const std::vector<std::pair<const char*, bool>> absent = {
      {"userAgent", w.user_agent.has_value()},
      {"preventOverflow", w.prevent_overflow.has_value()},
      {"windowClassname", w.window_classname.has_value()},
      {"theme", w.theme.has_value()},
      {"trafficLightPosition", w.traffic_light_position.has_value()},
      {"tabbingIdentifier", w.tabbing_identifier.has_value()},
      {"additionalBrowserArgs", w.additional_browser_args.has_value()},
      {"windowEffects", w.window_effects.has_value()},
      {"parent", w.parent.has_value()},
      {"proxyUrl", w.proxy_url.has_value()},
      {"devtools", w.devtools.has_value()},
      {"backgroundColor", w.background_color.has_value()},
      {"backgroundThrottling", w.background_throttling.has_value()},
      {"dataDirectory", w.data_directory.has_value()},
      {"dataStoreIdentifier", w.data_store_identifier.has_value()},
      {"activityName", w.activity_name.has_value()},
      {"createdByActivityName", w.created_by_activity_name.has_value()},
      {"requestedBySceneIdentifier", w.requested_by_scene_identifier.has_value()},
  };
  for (const auto& [key, present] : absent) EXPECT_FALSE(present) << key;
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::visible);
  EXPECT_EQ(w.scroll_bar_style, ScrollBarStyle::default_style);

  // A fresh record carries the framework's own defaults for the values the
  // shell sets.
  const WindowSettings defaults;
  EXPECT_TRUE(defaults.create);
  EXPECT_FALSE(defaults.center);
  EXPECT_EQ(defaults.width, 800.0);
  EXPECT_EQ(defaults.height, 600.0);
  EXPECT_FALSE(defaults.min_width.has_value());
  EXPECT_FALSE(defaults.min_height.has_value());
}

TEST_F(BuiltInContextTest, StartPageUrlsAreTheDesktopPageOfTheAppHost) {
  const AppSettings& app = context().app_settings;
  EXPECT_EQ(start_page_url_text(), "https://" + std::string(APP_HOST) + "/desktop");
  // "https://" and "/desktop", 8 characters each, around the host.
  EXPECT_EQ(start_page_url_text().size(), 16 + APP_HOST.size());
  // The loop runs over pointers to both optionals, so frontend_url and dev_url face the same
  // checks and must parse to the same URL.
  for (const auto* parsed : {&app.frontend_url, &app.dev_url}) {
    ASSERT_TRUE(parsed->has_value());
    const url::UrlRecord& u = **parsed;
    EXPECT_EQ(u.scheme, "https");
    EXPECT_EQ(u.host, std::optional<std::string>(std::string(APP_HOST)));
    // With no port, query or fragment in the parsed record, serialising it back must reproduce the
    // source text exactly. href() adds no trailing slash or default port.
    EXPECT_FALSE(u.port.has_value());
    EXPECT_EQ(u.pathname(), "/desktop");
    EXPECT_FALSE(u.query.has_value());
    EXPECT_FALSE(u.fragment.has_value());
    EXPECT_EQ(u.href(), start_page_url_text());
  }
}

TEST_F(BuiltInContextTest, MainWindowOpensTheFrontEndUrlItself) {
  // The main window's page is "index.html", yet it resolves to the front-end URL itself rather
  // than to a path with "index.html" appended.
  auto start = resolve_window_start_url(main_window(), context().app_settings);
  ASSERT_TRUE(start.ok()) << start.error();
  EXPECT_EQ(start->href(), "https://" + std::string(APP_HOST) + "/desktop");  // no "index.html"
}

TEST_F(BuiltInContextTest, OtherAppPagesResolveAgainstTheFrontEndUrl) {
  struct Case {
    const char* page;
    std::string expected;
  };
  const std::string host(APP_HOST);
  const std::vector<Case> cases = {
      {"settings.html", "https://" + host + "/settings.html"},
      {"/cases/1", "https://" + host + "/cases/1"},
      {"desktop/index.html", "https://" + host + "/desktop/index.html"},
      {"?q=1", "https://" + host + "/desktop?q=1"},
      {"https://other.test/x", "https://other.test/x"},
  };
  for (const Case& c : cases) {
    // The test works on a copy, so changing app_page_path leaves the shared suite context
    // untouched.
    WindowSettings window = main_window();
    window.url.app_page_path = c.page;
    auto start = resolve_window_start_url(window, context().app_settings);
    ASSERT_TRUE(start.ok()) << c.page << ": " << start.error();
    EXPECT_EQ(start->href(), c.expected) << c.page;
  }

  WindowSettings broken = main_window();
  // The space makes the host unparseable, so resolution must fail with an error rather than
  // produce a URL.
  broken.url.app_page_path = "https://exa mple.test/";
  EXPECT_TRUE(resolve_window_start_url(broken, context().app_settings).has_error());

  // With frontend_url reset there is no base to resolve against, so even the main window's start
  // URL is an error.
  AppSettings no_frontend = context().app_settings;
  no_frontend.frontend_url.reset();
  EXPECT_TRUE(resolve_window_start_url(main_window(), no_frontend).has_error());
}

TEST_F(BuiltInContextTest, PluginSettingsHoldDeepLinkAndUpdaterOnly) {
  const auto& plugins = context().app_settings.plugins;
  // Exactly two plugin entries exist. The loop below shows that the other plugin names get no
  // settings entry at all.
  ASSERT_EQ(plugins.size(), 2u);
  for (const char* absent :
       {"single-instance", "window-state", "autostart", "notification", "dialog"}) {
    EXPECT_EQ(plugins.count(absent), 0u) << absent;
  }
  ASSERT_EQ(plugins.count("deep-link"), 1u);
  // nlohmann::json equality compares structure and values, not the text of the JSON.
  EXPECT_EQ(plugins.at("deep-link"),
            nlohmann::json::parse(R"({"desktop": {"schemes": ["corvelle"]}})"));
}

TEST_F(BuiltInContextTest, UpdaterSettingsNameOneHttpsEndpointKeyAndPassiveInstall) {
  const auto& plugins = context().app_settings.plugins;
  ASSERT_EQ(plugins.count("updater"), 1u);
  const nlohmann::json& updater = plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  // The three keys are endpoints, pubkey and windows, and nothing else.
  EXPECT_EQ(updater.size(), 3u);

  ASSERT_TRUE(updater["endpoints"].is_array());
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  for (const nlohmann::json& endpoint : updater["endpoints"]) {
    ASSERT_TRUE(endpoint.is_string());
    // The updater refuses any endpoint whose scheme is not exactly "https".
    auto parsed = url::parse(endpoint.get<std::string>());
    ASSERT_TRUE(parsed.ok()) << endpoint;
    EXPECT_EQ(parsed->scheme, "https");
    EXPECT_EQ(parsed->host, std::optional<std::string>(std::string(APP_HOST)));
    EXPECT_EQ(parsed->pathname(), "/downloads/latest.json");
    EXPECT_EQ(parsed->href(), endpoint.get<std::string>());
  }
  // The single endpoint must also equal the text that update_endpoint_url_text() builds.
  EXPECT_EQ(updater["endpoints"][0], update_endpoint_url_text());

  ASSERT_TRUE(updater["pubkey"].is_string());
  EXPECT_EQ(updater["pubkey"].get<std::string>(), UPDATE_PUBLIC_KEY);
  // This length is pinned so that the key text stays exactly as stored.
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);

  EXPECT_EQ(updater["windows"], nlohmann::json::parse(R"({"installMode": "passive"})"));
}

TEST_F(BuiltInContextTest, IdentityPackageAndSecurity) {
  const AppSettings& app = context().app_settings;
  EXPECT_EQ(app.identity.product_name, "Corvelle");
  EXPECT_EQ(app.identity.version, "0.1.3");
  EXPECT_EQ(app.identity.identifier, BUNDLE_IDENTIFIER);
  EXPECT_FALSE(app.tray_icon.has_value());

  // The security settings are all neutral. There is no content security policy in either mode,
  // prototypes are not frozen and there are no extra headers.
  EXPECT_FALSE(app.security.content_security_policy.has_value());
  EXPECT_FALSE(app.security.dev_content_security_policy.has_value());
  EXPECT_EQ(app.security.freeze_prototype, PrototypeFreezing::off);
  EXPECT_TRUE(app.security.headers.empty());
  // The bridge pattern is checked twice, once in the app's security settings and once in the
  // context, and both must give the same name.
  EXPECT_EQ(page_bridge_pattern_name(app.security.pattern), "brownfield");
  EXPECT_EQ(page_bridge_pattern_name(context().pattern), "brownfield");
  // The global page API is hidden, and the context carries no scripts for it.
  EXPECT_EQ(app.global_page_api, GlobalPageApi::hidden);
  EXPECT_TRUE(context().global_api_scripts.empty());

  const PackageMetadata& package = context().package_info;
  EXPECT_EQ(package.name, "Corvelle");
  EXPECT_EQ(package.version.major, 0u);
  EXPECT_EQ(package.version.minor, 1u);
  EXPECT_EQ(package.version.patch, 3u);
  EXPECT_TRUE(package.version.pre_release.empty());
  EXPECT_TRUE(package.version.build.empty());
  // Versions 0, 1 and 3, with an empty pre-release and build, must format as PRODUCT_VERSION,
  // "0.1.3", the same text as identity.version above.
  EXPECT_EQ(package.version.to_string(), PRODUCT_VERSION);
  EXPECT_EQ(package.authors, "");
  EXPECT_EQ(package.description, PACKAGE_DESCRIPTION);
  // The length is pinned alongside the text comparison above.
  EXPECT_EQ(package.description.size(), 84u);
  EXPECT_EQ(package.package_identifier, "corvelle-desktop");
}

TEST_F(BuiltInContextTest, BundleIconsExistInTheSourceTree) {
  // The icon paths are relative to the source tree, and their order in the bundle list must match
  // this list.
  const std::vector<std::string> expected = {"icons/32x32.png", "icons/128x128.png",
                                             "icons/128x128@2x.png", "icons/icon.icns",
                                             "icons/icon.ico"};
  EXPECT_EQ(context().app_settings.bundle.icons, expected);
  for (const std::string& icon : expected) {
    // CORVELLE_SOURCE_DIR is a build-time path. Joining it with operator/ gives each icon's
    // location on disk.
    const std::filesystem::path path = std::filesystem::path(CORVELLE_SOURCE_DIR) / icon;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    // std::filesystem::file_size throws filesystem_error for a missing file, and gtest reports
    // that as a failure of the test.
    EXPECT_GT(std::filesystem::file_size(path), 0u) << path;
  }
}

TEST_F(BuiltInContextTest, AssetSourceIsEmpty) {
  const AssetSource& assets = context().assets;
  // prepare_assets is called on a const reference before any lookup, so even a prepared empty
  // source must answer every query with nothing.
  assets.prepare_assets();
  // The probes include the empty path, "/", a path with a leading slash, and "desktop". Even
  // find_page_asset's fallback finds nothing here, because there is no "index.html" asset.
  for (const char* path : {"index.html", "", "/", "desktop", "/index.html"}) {
    EXPECT_FALSE(assets.find_asset(path).has_value()) << path;
    EXPECT_FALSE(find_page_asset(assets, path).has_value()) << path;
    EXPECT_TRUE(assets.csp_hashes_for(path).empty()) << path;
    // Comparing begin() and end() checks the iterator range itself, not just the empty() report.
    EXPECT_EQ(assets.csp_hashes_for(path).begin(), assets.csp_hashes_for(path).end()) << path;
  }
  EXPECT_TRUE(assets.list_assets().empty());
}

// The lookup order and the hash order, on a source that has something in it.
TEST(AssetSource, LookupOrderAndHashOrder) {
  // Each asset is one byte, so its first byte tells which entry a lookup returned.
  static constexpr std::uint8_t a[] = {'a'};
  static constexpr std::uint8_t b[] = {'b'};
  static constexpr std::uint8_t c[] = {'c'};
  static constexpr std::uint8_t root[] = {'r'};
  // Each entry pairs a path with its bytes. The arrays are static, so they outlive the source
  // whatever it keeps of them.
  static const AssetSource::Asset table[] = {
      {"docs.html", a}, {"guide/index.html", b}, {"plain", c}, {"index.html", root}};
  static constexpr std::string_view global[] = {"'sha256-g1'", "'sha256-g2'"};
  static constexpr std::string_view page[] = {"'sha256-p1'"};
  static const AssetSource::PageHashes pages[] = {{"docs.html", page}};
  // The constructor takes the assets, the per-page hashes, then the hashes that apply to every
  // page.
  const AssetSource assets(table, pages, global);

  // The lambda returns '-' when find_page_asset finds nothing. Here the "index.html" fallback
  // always hits, so '-' never appears.
  auto first_byte = [&](std::string_view path) {
    auto hit = find_page_asset(assets, path);
    return hit ? static_cast<char>((*hit)[0]) : '-';
  };
  EXPECT_EQ(first_byte("plain"), 'c');    // the path itself
  EXPECT_EQ(first_byte("docs"), 'a');     // + ".html"
  EXPECT_EQ(first_byte("guide"), 'b');    // + "/index.html"
  // "missing" fails the exact path, "missing.html" and "missing/index.html", then falls back to
  // "index.html". find_asset tries the exact path only, so it finds nothing.
  EXPECT_EQ(first_byte("missing"), 'r');  // finally "index.html"
  EXPECT_FALSE(assets.find_asset("missing").has_value());
  EXPECT_EQ(assets.list_assets().size(), 4u);

  // csp_hashes_for is called once for begin() and once for end(), so both calls must yield the
  // same range. The global hashes come first, in table order, then the page's own.
  std::vector<std::string_view> hashes(assets.csp_hashes_for("docs.html").begin(),
                                       assets.csp_hashes_for("docs.html").end());
  EXPECT_EQ(hashes, (std::vector<std::string_view>{"'sha256-g1'", "'sha256-g2'", "'sha256-p1'"}));
  std::vector<std::string_view> other(assets.csp_hashes_for("plain").begin(),
                                      assets.csp_hashes_for("plain").end());
  // "plain" has no per-page entry, so it gets only the two global hashes.
  EXPECT_EQ(other, (std::vector<std::string_view>{"'sha256-g1'", "'sha256-g2'"}));
}

}  // namespace
}  // namespace corvelle
