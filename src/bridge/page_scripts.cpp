/*
 * Builds the JavaScript the bridge injects into each web view by filling named markers in embedded
 * script templates with script text, mostly JSON-quoted values. fill_script_template is the common
 * step, and any mismatch between markers and values ends the process. The invoke script is made
 * once per process from the invoke key. page_bridge_scripts assembles the bridge's part for one
 * window from the application's configuration and platform, and page_scripts_in_order places the
 * services' wrapped scripts and the window's own scripts around it.
 */
#include "bridge/page_scripts.h"

#include <nlohmann/json.hpp>

#include "bridge/embedded_scripts.h"
#include "bridge/invoke_key.h"
#include "bridge/reply_store.h"
#include "framework/fatal.h"
#include "framework/service.h"
#include "support/trace.h"

namespace corvelle::bridge {

namespace {

// A marker is the prefix, a name, then the suffix. The suffix is searched for right after the
// prefix, so a name cannot itself contain "__".
constexpr std::string_view MARKER_PREFIX = "__TEMPLATE_";
constexpr std::string_view MARKER_SUFFIX = "__";

// A value outside the two enumerators falls out of the switch and is reported as the
// localhost-subdomain form.
std::string protocol_url_form_name(platform::CustomProtocolUrlForm form) {
  switch (form) {
    case platform::CustomProtocolUrlForm::own_scheme:
      return "own_scheme";
    case platform::CustomProtocolUrlForm::http_localhost_subdomain:
      return "http_localhost_subdomain";
  }
  return "http_localhost_subdomain";
}

}  // namespace

std::string json_quoted(std::string_view value) {
  return nlohmann::json(std::string(value)).dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace);
}

std::string fill_script_template(std::string_view script_template,
                                 const std::vector<TemplateValue>& values) {
  std::string out;
  out.reserve(script_template.size());
  // Records which values were consumed so that a value without a marker is caught after the scan;
  // a marker may appear several times and reuse its value.
  std::vector<bool> used(values.size(), false);
  std::size_t at = 0;
  for (;;) {
    // Example: "a__TEMPLATE_x__b" with {x: "1"} gives start 1, name_start 12, end 13 and name "x".
    // "a" and then "1" are appended, at becomes 15, and the tail "b" yields "a1b".
    std::size_t start = script_template.find(MARKER_PREFIX, at);
    if (start == std::string_view::npos) break;
    std::size_t name_start = start + MARKER_PREFIX.size();
    std::size_t end = script_template.find(MARKER_SUFFIX, name_start);
    if (end == std::string_view::npos) fatal_error("unterminated template marker in a page script");
    std::string_view name = script_template.substr(name_start, end - name_start);
    std::size_t index = 0;
    while (index < values.size() && values[index].name != name) ++index;
    if (index == values.size()) {
      fatal_error(format_text("page script template value {} is missing", name));
    }
    used[index] = true;
    out.append(script_template.substr(at, start - at));
    out.append(values[index].text);
    // Scanning resumes in the template past the marker, so text inserted from a value is never
    // scanned for markers itself.
    at = end + MARKER_SUFFIX.size();
  }
  out.append(script_template.substr(at));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!used[i]) {
      fatal_error(format_text("page script template has no marker for {}", values[i].name));
    }
  }
  return out;
}

// The function wrapper gives each plugin script its own scope, so its top-level declarations do
// not collide with other scripts' globals.
std::string wrap_plugin_script(std::string_view script) {
  return format_text("(function () { {} })();", script);
}

std::string web_message_script() { return std::string(scripts::WEB_MESSAGE_JS); }

std::string bootstrap_script() { return std::string(scripts::BOOTSTRAP_JS); }

std::string invoke_script(std::string_view key_text) {
  return fill_script_template(
      scripts::INVOKE_JS,
      {
          {"invoke_key", json_quoted(key_text)},
          {"process_ipc_message_fn", std::string(scripts::PROCESS_IPC_MESSAGE_JS)},
          {"os_name", json_quoted(PAGE_OS_NAME)},
          {"fetch_channel_data_command", json_quoted(FETCH_CHANNEL_DATA_COMMAND)},
      });
}

const std::string& process_invoke_script() {
  // A function-local static, initialised once and thread-safely on first call. install_page_bridge
  // calls this before any web view exists, so every page gets the same text.
  static const std::string script = invoke_script(process_invoke_key().text());
  return script;
}

std::string metadata_script(std::string_view window_label, std::string_view web_view_label) {
  return fill_script_template(scripts::METADATA_JS, {
                                                        {"window_label", json_quoted(window_label)},
                                                        {"webview_label", json_quoted(web_view_label)},
                                                    });
}

std::string core_bundle_script(PageBridgePattern pattern, PrototypeFreezing freezing,
                               platform::CustomProtocolUrlForm url_form) {
  // Freezing Object.prototype is off in this build: the freeze script is
  // then empty.
  std::string freeze =
      freezing == PrototypeFreezing::on ? "Object.freeze(Object.prototype);" : std::string();
  // PATTERN_JS receives a compact JSON object whose single member "pattern" holds the pattern's
  // name.
  nlohmann::json pattern_value = {{"pattern", std::string(page_bridge_pattern_name(pattern))}};
  std::string pattern_script =
      fill_script_template(scripts::PATTERN_JS, {{"pattern", pattern_value.dump()}});
  std::string core = fill_script_template(
      scripts::CORE_JS, {{"protocol_url_form", json_quoted(protocol_url_form_name(url_form))}});
  // Parts are joined with newlines in a fixed order: freeze, pattern, ipc, core, event delivery.
  // With freezing off, the bundle starts with an empty line.
  std::string bundle;
  bundle += freeze;
  bundle += '\n';
  bundle += pattern_script;
  bundle += '\n';
  bundle += scripts::IPC_JS;
  bundle += '\n';
  bundle += core;
  bundle += '\n';
  bundle += scripts::EVENT_DELIVERY_JS;
  return bundle;
}

std::vector<std::string> framework_plugin_scripts() {
  return {wrap_plugin_script(scripts::PATH_JS), wrap_plugin_script(scripts::EVENT_JS),
          wrap_plugin_script(scripts::WINDOW_JS)};
}

std::string notification_page_script(NotificationPlatform platform) {
  // The marker receives a bare JavaScript boolean literal, not a quoted string.
  return fill_script_template(
      scripts::NOTIFICATION_JS,
      {{"windows", platform == NotificationPlatform::windows ? "true" : "false"}});
}

std::string dialog_page_script() { return std::string(scripts::DIALOG_JS); }

framework::PageScriptSet page_bridge_scripts(const framework::AppContext& app,
                                             const std::string& window_label) {
  // Without a built-in configuration, the brownfield pattern without freezing is used; calling
  // config() there would be fatal.
  PageBridgePattern pattern = PageBridgePattern::brownfield;
  PrototypeFreezing freezing = PrototypeFreezing::off;
  if (app.has_config()) {
    pattern = app.config().pattern;
    freezing = app.config().app_settings.security.freeze_prototype;
  }
  framework::PageScriptSet set;
  // The web view ignores the main-frame-only flag: every script runs in
  // every frame.
  auto add = [](std::vector<platform::InitScript>& list, std::string source) {
    list.push_back(platform::InitScript{std::move(source), false});
  };
  add(set.before_services, web_message_script());
  add(set.before_services, bootstrap_script());
  add(set.before_services, process_invoke_script());
  // One web view per window, labelled like its window.
  add(set.before_services, metadata_script(window_label, window_label));
  add(set.before_services,
      core_bundle_script(pattern, freezing, app.platform().custom_protocol_url_form()));
  // The returned vector is a temporary that lives for the whole loop, so its strings can be moved
  // out.
  for (std::string& script : framework_plugin_scripts()) add(set.after_services, std::move(script));
  return set;
}

std::vector<platform::InitScript> page_scripts_in_order(
    const framework::AppContext& app, const std::string& window_label,
    const std::vector<platform::InitScript>& own_scripts) {
  framework::PageScriptSet bridge = page_bridge_scripts(app, window_label);
  std::vector<platform::InitScript> scripts = std::move(bridge.before_services);
  for (const framework::ShellPlugin& plugin : framework::registered_plugins(app)) {
    // Entries with a null service are skipped, as are services whose page_script returns nothing.
    if (!plugin.service) continue;
    if (auto script = plugin.service->page_script(app)) {
      scripts.push_back(platform::InitScript{wrap_plugin_script(*script), false});
    }
  }
  for (auto& script : bridge.after_services) scripts.push_back(std::move(script));
  for (const auto& script : own_scripts) scripts.push_back(script);
  return scripts;
}

}  // namespace corvelle::bridge
