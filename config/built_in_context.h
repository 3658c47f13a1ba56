// The shell's built-in configuration: everything it knows before it starts.
//
// `build_context` assembles one `BuiltInContext` at start, on the configuration
// thread; after that the value is read-only and every component reads it
// through the application handle. The build-time settings themselves (product
// name, version, bundle identifier, application host, update public key,
// package description) live in the generated "config/build_settings.h"; this
// header shapes them into records, which the framework and everything above
// it read (config/ itself depends on the building blocks of support/ only).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/build_settings.h"
#include "support/result.h"
#include "support/semver.h"
#include "support/url.h"

namespace corvelle {

// ---------------------------------------------------------------------------
// Shell-wide names derived from the settings.

// Label of the shell's one main window.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
// The in-app start page.
inline constexpr std::string_view START_PATH = "/desktop";
// URL scheme of deep links.
inline constexpr std::string_view DEEP_LINK_SCHEME = "corvelle";
// Package identifier of the shell's package metadata.
inline constexpr std::string_view PACKAGE_IDENTIFIER = "corvelle-desktop";
// Plugin-settings keys that carry an entry.
inline constexpr std::string_view DEEP_LINK_PLUGIN_KEY = "deep-link";
inline constexpr std::string_view UPDATER_PLUGIN_KEY = "updater";
// The application page that stands for the front-end URL itself.
inline constexpr std::string_view APP_INDEX_PAGE = "index.html";

// "https://" + APP_HOST + "/desktop": the front-end and development URL text.
[[nodiscard]] std::string start_page_url_text();
// "https://" + APP_HOST + "/downloads/latest.json": the update manifest URL.
[[nodiscard]] std::string update_endpoint_url_text();

// ---------------------------------------------------------------------------
// Window settings. Each field carries the key it stands for; the initialisers
// are the framework's defaults.

// Where a window's web view starts: an application page (a path resolved
// against the front-end URL) or an external URL.
struct WindowUrl {
  enum class Kind { app_page, external };
  Kind kind = Kind::app_page;
  std::string app_page_path{APP_INDEX_PAGE};  // when kind == app_page
  std::optional<url::UrlRecord> external;     // when kind == external
};

enum class WindowTheme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class ScrollBarStyle { default_style, fluent_overlay };
enum class BackgroundThrottlingPolicy { disabled, suspend, throttle };

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct RgbaColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
};

// "preventOverflow": keep the window inside the monitor, optionally with a margin.
struct PreventOverflow {
  std::optional<double> margin_width;
  std::optional<double> margin_height;
};

// "windowEffects": platform window effects (names as the platform knows them).
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<RgbaColor> color;
};

struct WindowSettings {
  std::string label{MAIN_WINDOW_LABEL};                    // "label"
  bool create = true;                                      // "create"
  WindowUrl url;                                           // "url"
  std::optional<std::string> user_agent;                   // "userAgent"
  bool drag_drop_enabled = true;                           // "dragDropEnabled"
  bool center = false;                                     // "center"
  std::optional<double> x;                                 // "x"
  std::optional<double> y;                                 // "y"
  double width = 800;                                      // "width"
  double height = 600;                                     // "height"
  std::optional<double> min_width;                         // "minWidth"
  std::optional<double> min_height;                        // "minHeight"
  std::optional<double> max_width;                         // "maxWidth"
  std::optional<double> max_height;                        // "maxHeight"
  std::optional<PreventOverflow> prevent_overflow;         // "preventOverflow"
  bool resizable = true;                                   // "resizable"
  bool maximizable = true;                                 // "maximizable"
  bool minimizable = true;                                 // "minimizable"
  bool closable = true;                                    // "closable"
  std::string title;                                       // "title"
  bool fullscreen = false;                                 // "fullscreen"
  bool focus = true;                                       // "focus"
  bool focusable = true;                                   // "focusable"
  bool transparent = false;                                // "transparent"
  bool maximized = false;                                  // "maximized"
  bool visible = true;                                     // "visible"
  bool decorations = true;                                 // "decorations"
  bool always_on_bottom = false;                           // "alwaysOnBottom"
  bool always_on_top = false;                              // "alwaysOnTop"
  bool visible_on_all_workspaces = false;                  // "visibleOnAllWorkspaces"
  bool content_protected = false;                          // "contentProtected"
  bool skip_taskbar = false;                               // "skipTaskbar"
  std::optional<std::string> window_classname;             // "windowClassname"
  std::optional<WindowTheme> theme;                        // "theme" (none: follow the system)
  TitleBarStyle title_bar_style = TitleBarStyle::visible;  // "titleBarStyle"
  std::optional<LogicalPosition> traffic_light_position;   // "trafficLightPosition"
  bool hidden_title = false;                               // "hiddenTitle"
  bool accept_first_mouse = false;                         // "acceptFirstMouse"
  std::optional<std::string> tabbing_identifier;           // "tabbingIdentifier"
  std::optional<std::string> additional_browser_args;      // "additionalBrowserArgs"
  bool shadow = true;                                      // "shadow"
  std::optional<WindowEffects> window_effects;             // "windowEffects"
  std::optional<std::string> parent;                       // "parent" (a window label)
  std::optional<url::UrlRecord> proxy_url;                 // "proxyUrl"
  bool incognito = false;                                  // "incognito"
  bool zoom_hotkeys_enabled = false;                       // "zoomHotkeysEnabled"
  bool browser_extensions_enabled = false;                 // "browserExtensionsEnabled"
  bool use_https_scheme = false;                           // "useHttpsScheme"
  std::optional<bool> devtools;                            // "devtools"
  std::optional<RgbaColor> background_color;               // "backgroundColor"
  std::optional<BackgroundThrottlingPolicy> background_throttling;    // "backgroundThrottling"
  bool javascript_disabled = false;                                   // "javascriptDisabled"
  bool allow_link_preview = true;                                     // "allowLinkPreview"
  bool disable_input_accessory_view = false;                          // "disableInputAccessoryView"
  std::optional<std::string> data_directory;                          // "dataDirectory"
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;  // "dataStoreIdentifier"
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;    // "scrollBarStyle"
  std::optional<std::string> activity_name;                           // "activityName"
  std::optional<std::string> created_by_activity_name;                // "createdByActivityName"
  std::optional<std::string> requested_by_scene_identifier;  // "requestedBySceneIdentifier"
  bool general_autofill_enabled = true;                      // "generalAutofillEnabled"
};

// ---------------------------------------------------------------------------
// Application settings.

struct AppIdentity {
  std::string product_name;  // PRODUCT_NAME
  std::string version;       // PRODUCT_VERSION
  std::string identifier;    // BUNDLE_IDENTIFIER
};

// How the page bridge talks to pages. The plain pattern is the only one; the
// page side knows it as "brownfield".
enum class PageBridgePattern { brownfield };

[[nodiscard]] constexpr std::string_view page_bridge_pattern_name(PageBridgePattern pattern) {
  switch (pattern) {
    case PageBridgePattern::brownfield:
      return "brownfield";
  }
  return "brownfield";
}

enum class PrototypeFreezing { off, on };

struct SecuritySettings {
  std::optional<std::string> content_security_policy;      // packaged pages: none
  std::optional<std::string> dev_content_security_policy;  // development: none
  PrototypeFreezing freeze_prototype = PrototypeFreezing::off;
  PageBridgePattern pattern = PageBridgePattern::brownfield;
  // Extra response headers for pages of the local scheme: none.
  std::map<std::string, std::string> headers;
};

struct PackagingSettings {
  // Bundle icons, in this order.
  std::vector<std::string> icons;
};

// Whether the framework's global page-API object is published to pages.
enum class GlobalPageApi { hidden, published };

// The tray icon as the configuration would describe it (the shell builds its
// tray itself, so the built-in configuration has none).
struct TrayIconSettings {
  std::string id;
  std::string icon_path;
  std::optional<std::string> tooltip;
};

struct AppSettings {
  AppIdentity identity;
  std::vector<WindowSettings> windows;
  std::optional<TrayIconSettings> tray_icon;
  // Both start-page URLs, held parsed.
  std::optional<url::UrlRecord> frontend_url;
  std::optional<url::UrlRecord> dev_url;
  SecuritySettings security;
  GlobalPageApi global_page_api = GlobalPageApi::hidden;
  PackagingSettings bundle;
  // Plugin key -> the plugin's settings as JSON. Only "deep-link" and
  // "updater" have an entry.
  std::map<std::string, nlohmann::json> plugins;
};

// The settings window `label` was given, or nullptr.
[[nodiscard]] inline const WindowSettings* find_window_settings(const AppSettings& settings,
                                                                std::string_view label) {
  for (const WindowSettings& window : settings.windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

// The two plugin-settings entries, as JSON:
//   "deep-link": {"desktop": {"schemes": ["corvelle"]}}
//   "updater":   {"endpoints": ["https://" APP_HOST "/downloads/latest.json"],
//                 "pubkey": UPDATE_PUBLIC_KEY, "windows": {"installMode": "passive"}}
[[nodiscard]] nlohmann::json deep_link_plugin_settings();
[[nodiscard]] nlohmann::json updater_plugin_settings();

// Where window `settings` starts: "index.html" stands for the front-end URL
// itself; any other application page path is resolved against it (WHATWG URL
// parsing with the front-end URL as base); an external URL is used as is.
[[nodiscard]] Result<url::UrlRecord, std::string> resolve_window_start_url(
    const WindowSettings& settings, const AppSettings& app);

// ---------------------------------------------------------------------------
// Package metadata.

struct PackageMetadata {
  std::string name;
  semver::Version version;  // PRODUCT_VERSION, parsed
  std::string authors;
  std::string description;
  std::string package_identifier;
};

// ---------------------------------------------------------------------------
// Default window icon: 32 x 32 RGBA, rows from the top, stored in the program
// and used in place.

struct IconImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline constexpr std::uint32_t WINDOW_ICON_SIZE = 32;
inline constexpr std::size_t WINDOW_ICON_BYTES = WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4;

// The built-in icon; its bytes are a constant of the program.
[[nodiscard]] IconImage window_icon();

// ---------------------------------------------------------------------------
// Web assets compiled into the program. The shell ships none: every table is
// empty, so nothing is found and both iterators end at once.

class AssetSource {
 public:
  struct Asset {
    std::string_view path;
    std::span<const std::uint8_t> bytes;
  };
  struct PageHashes {
    std::string_view html_path;
    std::span<const std::string_view> hashes;
  };

  // Iterates the global hashes, then the page's own.
  class CspHashes {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = std::string_view;
      using difference_type = std::ptrdiff_t;
      using pointer = const std::string_view*;
      using reference = const std::string_view&;

      iterator() = default;
      iterator(std::span<const std::string_view> first, std::span<const std::string_view> second,
               std::size_t index)
          : first_(first), second_(second), index_(index) {}
      reference operator*() const {
        return index_ < first_.size() ? first_[index_] : second_[index_ - first_.size()];
      }
      iterator& operator++() {
        ++index_;
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++index_;
        return before;
      }
      bool operator==(const iterator& other) const { return index_ == other.index_; }

     private:
      std::span<const std::string_view> first_;
      std::span<const std::string_view> second_;
      std::size_t index_ = 0;
    };

    CspHashes(std::span<const std::string_view> global, std::span<const std::string_view> page)
        : global_(global), page_(page) {}
    iterator begin() const { return iterator(global_, page_, 0); }
    iterator end() const { return iterator(global_, page_, global_.size() + page_.size()); }
    bool empty() const { return global_.empty() && page_.empty(); }

   private:
    std::span<const std::string_view> global_;
    std::span<const std::string_view> page_;
  };

  AssetSource() = default;
  AssetSource(std::span<const Asset> assets, std::span<const PageHashes> page_hashes,
              std::span<const std::string_view> global_hashes)
      : assets_(assets), page_hashes_(page_hashes), global_hashes_(global_hashes) {}

  // Called once on the first ready event, before the setup hook.
  void prepare_assets() const {}

  // The bytes stored under `path`, or none.
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> find_asset(
      std::string_view path) const {
    for (const Asset& asset : assets_) {
      if (asset.path == path) return asset.bytes;
    }
    return std::nullopt;
  }

  // Every (path, bytes) pair.
  [[nodiscard]] std::span<const Asset> list_assets() const { return assets_; }

  // The content-security-policy hashes for HTML asset `html_path`.
  [[nodiscard]] CspHashes csp_hashes_for(std::string_view html_path) const {
    for (const PageHashes& page : page_hashes_) {
      if (page.html_path == html_path) return CspHashes(global_hashes_, page.hashes);
    }
    return CspHashes(global_hashes_, {});
  }

 private:
  std::span<const Asset> assets_;
  std::span<const PageHashes> page_hashes_;
  std::span<const std::string_view> global_hashes_;
};

// The local page scheme's lookup of `path`: the path itself, then with
// ".html", then with "/index.html", and finally "index.html"; first hit wins.
[[nodiscard]] inline std::optional<std::span<const std::uint8_t>> find_page_asset(
    const AssetSource& assets, std::string_view path) {
  std::string candidate(path);
  if (auto hit = assets.find_asset(candidate)) return hit;
  if (auto hit = assets.find_asset(candidate + ".html")) return hit;
  if (auto hit = assets.find_asset(candidate + "/index.html")) return hit;
  return assets.find_asset(APP_INDEX_PAGE);
}

// ---------------------------------------------------------------------------
// Plugin permission manifests: each component's vocabulary of access rules.
// Reference data; the command check reads only the PermissionTable.

struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> allowed_scope_values;
  std::optional<std::vector<nlohmann::json>> denied_scope_values;
  // The platforms the permission is limited to; none: every platform.
  std::optional<std::vector<std::string>> platforms;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Permission identifiers of the same manifest, or "key:set" references.
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_permission_set;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Component key -> manifest, in byte order of the key.
using PermissionManifests = std::map<std::string, PermissionManifest>;

// The 16 built-in manifests.
[[nodiscard]] PermissionManifests build_permission_manifests();

// ---------------------------------------------------------------------------
// Permission table: the compiled-in grants for page-to-shell commands.

// A glob over window or web-view labels, with its source text. `matcher` is
// set when the pattern is compiled; an uncompiled pattern matches nothing.
struct LabelGlob {
  std::string source;
  std::function<bool(std::string_view label)> matcher;

  [[nodiscard]] bool is_compiled() const { return static_cast<bool>(matcher); }
  [[nodiscard]] bool matches(std::string_view label) const { return matcher && matcher(label); }
};

// A WHATWG URL Pattern parsed from a constructor string, with its source
// text. An uncompiled pattern matches nothing.
struct UrlPatternMatcher {
  std::string source;
  std::function<bool(const url::UrlRecord& url)> matcher;

  [[nodiscard]] bool is_compiled() const { return static_cast<bool>(matcher); }
  [[nodiscard]] bool matches(const url::UrlRecord& url) const { return matcher && matcher(url); }
};

enum class RuleContextKind { local, remote };

struct RuleContext {
  RuleContextKind kind = RuleContextKind::local;
  std::optional<UrlPatternMatcher> url_pattern;  // remote only
};

struct AccessRule {
  std::optional<std::uint64_t> scope_id;
  std::vector<LabelGlob> windows;
  std::vector<LabelGlob> webviews;
  RuleContext context;
};

struct ScopeValues {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PermissionTable {
  std::map<std::string, std::vector<AccessRule>> allowed_commands;
  std::map<std::string, std::vector<AccessRule>> denied_commands;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues> global_scopes;
  bool has_app_manifest = false;
};

// The constructor strings of the two remote rules: "https://" + APP_HOST and
// "https://*." + APP_HOST.
[[nodiscard]] std::string app_host_pattern_text();
[[nodiscard]] std::string app_subdomain_pattern_text();

// The grants of this build, patterns as source text only (uncompiled).
[[nodiscard]] PermissionTable permission_table_data();

// Compiles the constructor string of `pattern` into its matcher, after the
// URL Pattern Standard, with the permission table's defaults: a missing or
// empty search and hash become "*", and a missing or empty path, or "/"
// alone, becomes "*" (so "https://host" matches every page of that host at
// the scheme's default port).
[[nodiscard]] Result<void, std::string> compile_url_pattern_matcher(UrlPatternMatcher& pattern);

// Compiles every glob and URL pattern of `table` in place (the URL patterns
// with the empty-search, empty-hash and empty-or-"/"-path defaults set to
// "*"). An error names the pattern that failed.
[[nodiscard]] Result<void, std::string> compile_permission_patterns(PermissionTable& table);

// ---------------------------------------------------------------------------
// The whole built-in configuration.

struct BuiltInContext {
  AppSettings app_settings;
  AssetSource assets;
  IconImage default_window_icon;
  PackageMetadata package_info;
  PageBridgePattern pattern = PageBridgePattern::brownfield;
  PermissionManifests permission_manifests;
  PermissionTable permission_table;
  // Scripts of the framework's global page API: none are carried.
  std::vector<std::string> global_api_scripts;
};

// Assembles the context around `assets`. Fails only when a built-in URL does
// not parse, the version is not a semantic version or a permission pattern
// does not compile; the start-up code treats that as fatal.
[[nodiscard]] Result<BuiltInContext, std::string> build_context(AssetSource assets);

}  // namespace corvelle
