// The page side of the bridge: the scripts injected into every document and
// frame of a web view, in their order,
//
//   1. the web-message script        (window.ipc)
//   2. bootstrap                     (isShell, __SHELL_INTERNALS__ with plugins)
//   3. the invoke script             (postMessage, holding the invoke key)
//   4. metadata                      (window and web-view labels)
//   5. the core bundle               (pattern, ipc, convertFileSrc, callbacks,
//                                     invoke, the event-delivery global)
//   6. each service's page script, wrapped as "(function () { {} })();", in
//      registration order (the framework adds these), then the framework's own
//      plugins' scripts wrapped the same way: path, event, window
//   7. the window's own scripts (the shell's page script last)
//
// The scripts are kept as .js files in src/bridge/scripts and embedded at
// build time; the values that differ per process or per window are filled
// into their templates here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/built_in_context.h"
#include "framework/app.h"
#include "framework/app_context.h"
#include "platform/window.h"

namespace corvelle::bridge {

// The operating system the page side is told it runs on.
inline constexpr std::string_view PAGE_OS_NAME = "windows";

// `value` as a JSON string literal (also a valid JavaScript string literal).
[[nodiscard]] std::string json_quoted(std::string_view value);

// Fills the "__TEMPLATE_<name>__" markers of `script_template` with the
// values, each given as script text. A marker without a value, or a value
// whose marker the template lacks, is a fatal error (the templates are
// constants of the program).
struct TemplateValue {
  std::string_view name;
  std::string text;
};
[[nodiscard]] std::string fill_script_template(std::string_view script_template,
                                               const std::vector<TemplateValue>& values);

// "(function () { <script> })();"
[[nodiscard]] std::string wrap_plugin_script(std::string_view script);

// Scripts 1 and 2.
[[nodiscard]] std::string web_message_script();
[[nodiscard]] std::string bootstrap_script();
// Script 3 filled with the payload encoder, "windows", the reply-store
// command and `key_text`.
[[nodiscard]] std::string invoke_script(std::string_view key_text);
// Script 3 for this process's invoke key, filled once.
[[nodiscard]] const std::string& process_invoke_script();
// Script 4.
[[nodiscard]] std::string metadata_script(std::string_view window_label,
                                          std::string_view web_view_label);
// Script 5: prototype freezing (empty when off), the pattern, the ipc
// member, the core members with convertFileSrc in the layer's URL form, and
// the event-delivery global.
[[nodiscard]] std::string core_bundle_script(PageBridgePattern pattern, PrototypeFreezing freezing,
                                             platform::CustomProtocolUrlForm url_form);

// The framework's own plugins' page scripts, wrapped, in their order: path,
// event, window.
[[nodiscard]] std::vector<std::string> framework_plugin_scripts();

// Page scripts of services, unwrapped (the framework wraps them).
// The notification service's, for Windows (`windows` true) or not.
enum class NotificationPlatform { windows, other };
[[nodiscard]] std::string notification_page_script(NotificationPlatform platform);
// The message-dialog service's: window.alert and window.confirm.
[[nodiscard]] std::string dialog_page_script();

// The bridge's scripts of one web view around the services' scripts (what
// AppBuilder::set_page_script_provider takes).
[[nodiscard]] framework::PageScriptSet page_bridge_scripts(const framework::AppContext& app,
                                                           const std::string& window_label);

// Every script of a web view in the order it runs: the bridge's scripts, the
// services' scripts wrapped in registration order, the bridge's scripts after
// the services, then `own_scripts` (the window's, the shell's page script
// last). This is the list build_web_window hands to the web view.
[[nodiscard]] std::vector<platform::InitScript> page_scripts_in_order(
    const framework::AppContext& app, const std::string& window_label,
    const std::vector<platform::InitScript>& own_scripts = {});

}  // namespace corvelle::bridge
