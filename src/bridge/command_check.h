// The command permission check and dispatch: every page request, from either
// channel, goes through dispatch_ipc_request, which in this order
//   1. classifies the requesting page as local or remote (is_local_request);
//   2. compares the request's invoke key with the process's: on a mismatch
//      the request ends there, with no answer of any kind and no trace;
//   3. resolves the grant from the permission table (resolve_access);
//   4. reads the command form: "plugin:<plugin>|<command>" or an application
//      command;
//   5. gates: a grant is needed unless the page is local, the application has
//      no permission manifest of its own and the command is an application
//      command; without it the answer is "Command {} not allowed by ACL" (the
//      reply-store command passes without a grant);
//   6. dispatches to the plugin ("plugin {} not found", "Command {} not
//      found") or to the application's command handler ("Command {} not
//      found").
// Refusals are answers to the page, never errors of the shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/invoke_key.h"
#include "config/built_in_context.h"
#include "framework/app_context.h"
#include "framework/ipc.h"
#include "framework/window.h"

namespace corvelle::bridge {

// The host of the shell's local protocol.
inline constexpr std::string_view LOCAL_PROTOCOL_HOST = platform::LOCAL_PROTOCOL_HOST;

// Where a request comes from.
struct RequestOrigin {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  url::UrlRecord url;  // remote: the request URL

  static RequestOrigin local() { return RequestOrigin{Kind::local, {}}; }
  static RequestOrigin remote(url::UrlRecord url) { return RequestOrigin{Kind::remote, std::move(url)}; }
};

// "https://shell.localhost/" when the request URL's scheme is "https",
// otherwise "http://shell.localhost/".
[[nodiscard]] url::UrlRecord local_protocol_url(const url::UrlRecord& request_url);

// Whether `url` has a relative form against `base`: the base can carry a
// path (its text after the scheme's colon begins with "/") and both have the
// same scheme, host and port.
[[nodiscard]] bool has_relative_url(const url::UrlRecord& base, const url::UrlRecord& url);

// The three tests of a local page, in order: the local protocol's host; a
// relative form against the front-end URL (or the local protocol URL when the
// configuration has none); a host "<protocol>.localhost" of a custom protocol
// registered with the application, over the local protocol's scheme.
[[nodiscard]] bool is_local_request(const framework::AppContext& app, const url::UrlRecord& url);

// The rules that grant `command` to this web view and origin, in table
// order; none when nothing grants it.
[[nodiscard]] std::optional<std::vector<const AccessRule*>> resolve_access(
    const PermissionTable& table, std::string_view command, std::string_view window_label,
    std::string_view web_view_label, const RequestOrigin& origin);

// The two forms of a command text.
struct CommandForm {
  enum class Kind { plugin, application };
  Kind kind = Kind::application;
  std::string plugin;   // plugin: the text between "plugin:" and the first "|"
  std::string command;  // plugin: the text after it, up to a further "|"; empty without "|"
};
[[nodiscard]] CommandForm read_command_form(std::string_view cmd);

// Answers the page's error callback with `text` as a JSON string.
void reject(framework::IpcResponder& responder, std::string text);

// The check and dispatch of one request; every outcome goes to `responder`,
// or nowhere (invoke-key mismatch). `key` is the process's invoke key.
void dispatch_ipc_request(const framework::WebWindow& window, framework::IpcRequest request,
                          framework::IpcResponder responder,
                          const InvokeKey& key = process_invoke_key());

}  // namespace corvelle::bridge
