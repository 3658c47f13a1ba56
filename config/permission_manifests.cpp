// The plugin permission manifests: for every component whose commands a page
// could reach through the page bridge, its allow/deny permissions and its
// default permission set.
#include <string>
#include <string_view>
#include <vector>

#include "config/built_in_context.h"

namespace corvelle {
namespace {

// Builds one permission manifest per component key from a static table of rows. Each row lists
// command stems and the identifiers of that component's default set. build_permission_manifests
// walks the rows in table order and turns each stem, via command_for_stem, into an allow entry and
// a deny entry for one command. It stores the row's default set under the identifier "default" and
// files the manifest under the row's key. For example, the "core:resources" row yields
// "allow-close" and "deny-close", both for command "close", with a default set of just
// "allow-close".
struct ManifestData {
  // Used unchanged as the manifest's key in the result, colon included ("core:app"), and passed to
  // command_for_stem, where only "dialog" changes how stems map to commands.
  std::string_view key;
  // Each stem S yields "allow-S" (allows the command) and "deny-S" (denies
  // it); the command is S with "-" written as "_".
  std::vector<std::string_view> stems;
  // Identifiers copied as written into the default set; nothing here checks them against the
  // stems, and the "core" row lists other components' sets such as "core:path:default" while
  // having no stems of its own.
  std::vector<std::string_view> default_set;
};

// In the byte order of the keys.
const std::vector<ManifestData>& manifest_data() {
  // A function-local static, built once on the first call and shared by every later call; the
  // views point at string literals, so they stay valid for the whole program.
  static const std::vector<ManifestData> data = {
      {"autostart",
       {"disable", "enable", "is-enabled"},
       {"allow-enable", "allow-disable", "allow-is-enabled"}},
      {"core",
       {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"app-hide", "app-show", "bundle-type", "default-window-icon",
        "fetch-data-store-identifiers", "identifier", "name", "register-listener",
        "remove-data-store", "remove-listener", "set-app-theme", "set-dock-visibility",
        "shell-version", "supports-multiple-windows", "version"},
       {"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"}},
      {"core:event",
       {"emit", "emit-to", "listen", "unlisten"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from-bytes", "from-path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append",
        "create-default",
        "get",
        "insert",
        "is-checked",
        "is-enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove-at",
        "set-accelerator",
        "set-as-app-menu",
        "set-as-help-menu-for-nsapp",
        "set-as-window-menu",
        "set-as-windows-menu-for-nsapp",
        "set-checked",
        "set-enabled",
        "set-icon",
        "set-text",
        "text"},
       {"allow-new",
        "allow-append",
        "allow-prepend",
        "allow-insert",
        "allow-remove",
        "allow-remove-at",
        "allow-items",
        "allow-get",
        "allow-popup",
        "allow-create-default",
        "allow-set-as-app-menu",
        "allow-set-as-window-menu",
        "allow-text",
        "allow-set-text",
        "allow-is-enabled",
        "allow-set-enabled",
        "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp",
        "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked",
        "allow-set-checked",
        "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is-absolute", "join", "normalize", "resolve",
        "resolve-directory"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"get-by-id", "new", "remove-by-id", "set-icon", "set-icon-as-template",
        "set-icon-with-as-template", "set-menu", "set-show-menu-on-left-click", "set-temp-dir-path",
        "set-title", "set-tooltip", "set-visible"},
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template",
        "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear-all-browsing-data", "create-webview", "create-webview-window", "get-all-webviews",
        "internal-toggle-devtools", "print", "reparent", "set-webview-auto-resize",
        "set-webview-background-color", "set-webview-focus", "set-webview-position",
        "set-webview-size", "set-webview-zoom", "webview-close", "webview-hide", "webview-position",
        "webview-show", "webview-size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity-name",
        "available-monitors",
        "center",
        "close",
        "create",
        "current-monitor",
        "cursor-position",
        "destroy",
        "get-all-windows",
        "hide",
        "inner-position",
        "inner-size",
        "internal-toggle-maximize",
        "is-always-on-top",
        "is-closable",
        "is-decorated",
        "is-enabled",
        "is-focused",
        "is-fullscreen",
        "is-maximizable",
        "is-maximized",
        "is-minimizable",
        "is-minimized",
        "is-resizable",
        "is-visible",
        "maximize",
        "minimize",
        "monitor-from-point",
        "outer-position",
        "outer-size",
        "primary-monitor",
        "request-user-attention",
        "scale-factor",
        "scene-identifier",
        "set-always-on-bottom",
        "set-always-on-top",
        "set-background-color",
        "set-badge-count",
        "set-badge-label",
        "set-closable",
        "set-content-protected",
        "set-cursor-grab",
        "set-cursor-icon",
        "set-cursor-position",
        "set-cursor-visible",
        "set-decorations",
        "set-effects",
        "set-enabled",
        "set-focus",
        "set-focusable",
        "set-fullscreen",
        "set-icon",
        "set-ignore-cursor-events",
        "set-max-size",
        "set-maximizable",
        "set-min-size",
        "set-minimizable",
        "set-overlay-icon",
        "set-position",
        "set-progress-bar",
        "set-resizable",
        "set-shadow",
        "set-simple-fullscreen",
        "set-size",
        "set-size-constraints",
        "set-skip-taskbar",
        "set-theme",
        "set-title",
        "set-title-bar-style",
        "set-visible-on-all-workspaces",
        "show",
        "start-dragging",
        "start-resize-dragging",
        "theme",
        "title",
        "toggle-maximize",
        "unmaximize",
        "unminimize"},
       {"allow-get-all-windows",    "allow-scale-factor",
        "allow-inner-position",     "allow-outer-position",
        "allow-inner-size",         "allow-outer-size",
        "allow-is-fullscreen",      "allow-is-minimized",
        "allow-is-maximized",       "allow-is-focused",
        "allow-is-decorated",       "allow-is-resizable",
        "allow-is-maximizable",     "allow-is-minimizable",
        "allow-is-closable",        "allow-is-visible",
        "allow-is-enabled",         "allow-title",
        "allow-current-monitor",    "allow-primary-monitor",
        "allow-monitor-from-point", "allow-available-monitors",
        "allow-cursor-position",    "allow-theme",
        "allow-is-always-on-top",   "allow-activity-name",
        "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
      {"deep-link",
       {"get-current", "is-registered", "register", "unregister"},
       {"allow-get-current"}},
      {"dialog",
       {"ask", "confirm", "message", "open", "save"},
       {"allow-message", "allow-save", "allow-open"}},
      {"notification",
       {"batch", "cancel", "check-permissions", "create-channel", "delete-channel", "get-active",
        "get-pending", "is-permission-granted", "list-channels", "notify", "permission-state",
        "register-action-types", "register-listener", "remove-active", "request-permission",
        "show"},
       {"allow-is-permission-granted", "allow-request-permission", "allow-notify",
        "allow-register-action-types", "allow-register-listener", "allow-cancel",
        "allow-get-pending", "allow-remove-active", "allow-get-active", "allow-check-permissions",
        "allow-show", "allow-batch", "allow-list-channels", "allow-delete-channel",
        "allow-create-channel", "allow-permission-state"}},
      {"updater",
       {"check", "download", "download-and-install", "install"},
       {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
      {"window-state",
       {"filename", "restore-state", "save-window-state"},
       {"allow-filename", "allow-restore-state", "allow-save-window-state"}},
  };
  // Returned by reference, so callers walk the one table instead of copying its rows.
  return data;
}

// The command a stem stands for: "-" becomes "_"; in "dialog" the stems
// "ask" and "confirm" are both forms of "message".
std::string command_for_stem(std::string_view key, std::string_view stem) {
  // Checked only for the "dialog" key, so "allow-ask", "allow-confirm" and "allow-message" all
  // allow the one command "message"; a stem "ask" under any other key would stay "ask".
  if (key == "dialog" && (stem == "ask" || stem == "confirm")) return "message";
  // Otherwise the command starts as a copy of the stem and is rewritten in place.
  std::string command(stem);
  // Every dash becomes an underscore, e.g. "set-icon-as-template" gives "set_icon_as_template"; a
  // stem without dashes, like "emit", comes back unchanged.
  for (char& c : command) {
    if (c == '-') c = '_';
  }
  return command;
}

}  // namespace

PermissionManifests build_permission_manifests() {
  // Keyed by the row key; since insert_or_assign is used below, a key repeated in the table would
  // keep only its last row.
  PermissionManifests manifests;
  for (const ManifestData& data : manifest_data()) {
    PermissionManifest manifest;
    // A row with no stems, like "core", yields a manifest with no permissions and only its default
    // set.
    for (std::string_view stem : data.stems) {
      // Worked out once per stem and shared by the allow and the deny entry, so the pair always
      // names the same command.
      const std::string command = command_for_stem(data.key, stem);
      PermissionEntry allow;
      // Built from the stem, not the command, so the identifier keeps its dashes:
      // "allow-is-enabled" allows "is_enabled".
      allow.identifier = "allow-" + std::string(stem);
      allow.allowed_commands = {command};
      PermissionEntry deny;
      // The deny entry fills denied_commands instead of allowed_commands; the two prefixes differ,
      // so the pair never collides under one key.
      deny.identifier = "deny-" + std::string(stem);
      deny.denied_commands = {command};
      // The keys are copied out before the entries are moved into the map, so no key is read from
      // an entry whose contents have already been moved away.
      std::string allow_id = allow.identifier;
      std::string deny_id = deny.identifier;
      // A stem listed twice in one row would overwrite its earlier entries here rather than add a
      // second pair.
      manifest.permissions.insert_or_assign(std::move(allow_id), std::move(allow));
      manifest.permissions.insert_or_assign(std::move(deny_id), std::move(deny));
    }
    PermissionSet default_set;
    // Every manifest's default set carries the same identifier, "default"; only its list of
    // permissions differs per row.
    default_set.identifier = "default";
    // Keeps the table's order, which is not the stem order: "core:event" lists "allow-listen"
    // before "allow-emit".
    default_set.permissions.assign(data.default_set.begin(), data.default_set.end());
    manifest.default_permission_set = std::move(default_set);
    // The key view is copied into a std::string so the map owns its keys independently of the
    // static table.
    manifests.insert_or_assign(std::string(data.key), std::move(manifest));
  }
  // One manifest per table row, including stemless ones, so "core" is present even though it has
  // no permissions of its own.
  return manifests;
}

}  // namespace corvelle
