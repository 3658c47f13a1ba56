#include "bridge/command_check.h"

#include "bridge/reply_store.h"
#include "framework/app.h"
#include "framework/service.h"
#include "support/trace.h"

namespace corvelle::bridge {

namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";
constexpr std::string_view LOCALHOST_SUFFIX = ".localhost";

bool context_matches(const RuleContext& context, const RequestOrigin& origin) {
  if (context.kind == RuleContextKind::local) return origin.kind == RequestOrigin::Kind::local;
  return origin.kind == RequestOrigin::Kind::remote && context.url_pattern &&
         context.url_pattern->matches(origin.url);
}

bool any_matches(const std::vector<LabelGlob>& globs, std::string_view label) {
  for (const LabelGlob& glob : globs) {
    if (glob.matches(label)) return true;
  }
  return false;
}

const PermissionTable& empty_table() {
  static const PermissionTable table;
  return table;
}

}  // namespace

url::UrlRecord local_protocol_url(const url::UrlRecord& request_url) {
  url::UrlRecord local;
  local.scheme = request_url.scheme == "https" ? "https" : "http";
  local.host = std::string(LOCAL_PROTOCOL_HOST);
  local.path = {""};
  return local;
}

bool has_relative_url(const url::UrlRecord& base, const url::UrlRecord& url) {
  std::string text = base.serialize();
  std::size_t colon = base.scheme.size();
  if (text.size() <= colon + 1 || text[colon + 1] != '/') return false;
  return base.scheme == url.scheme && base.host == url.host && base.port == url.port;
}

bool is_local_request(const framework::AppContext& app, const url::UrlRecord& url) {
  // 1. The shell's local protocol.
  url::UrlRecord local = local_protocol_url(url);
  if (url.scheme == local.scheme && url.host == local.host) return true;
  // 2. A page that has a relative form against the front-end URL.
  const url::UrlRecord* base = &local;
  if (app.has_config() && app.config().app_settings.frontend_url) {
    base = &*app.config().app_settings.frontend_url;
  }
  if (has_relative_url(*base, url)) return true;
  // 3. A custom protocol of the application, "<name>.localhost".
  if (url.scheme != local.scheme || !url.host) return false;
  const std::string& host = *url.host;
  if (host.size() <= LOCALHOST_SUFFIX.size() ||
      host.compare(host.size() - LOCALHOST_SUFFIX.size(), LOCALHOST_SUFFIX.size(),
                   LOCALHOST_SUFFIX) != 0) {
    return false;
  }
  std::string_view name(host.data(), host.size() - LOCALHOST_SUFFIX.size());
  for (const std::string& protocol : framework::registered_custom_protocols(app)) {
    if (protocol == name) return true;
  }
  return false;
}

std::optional<std::vector<const AccessRule*>> resolve_access(const PermissionTable& table,
                                                             std::string_view command,
                                                             std::string_view window_label,
                                                             std::string_view web_view_label,
                                                             const RequestOrigin& origin) {
  std::string key(command);
  if (auto denied = table.denied_commands.find(key); denied != table.denied_commands.end()) {
    for (const AccessRule& rule : denied->second) {
      if (context_matches(rule.context, origin)) return std::nullopt;
    }
  }
  auto allowed = table.allowed_commands.find(key);
  if (allowed == table.allowed_commands.end()) return std::nullopt;
  std::vector<const AccessRule*> grant;
  for (const AccessRule& rule : allowed->second) {
    if (!context_matches(rule.context, origin)) continue;
    if (any_matches(rule.webviews, web_view_label) || any_matches(rule.windows, window_label)) {
      grant.push_back(&rule);
    }
  }
  if (grant.empty()) return std::nullopt;
  return grant;
}

CommandForm read_command_form(std::string_view cmd) {
  CommandForm form;
  if (cmd.size() <= 6 || cmd.substr(0, PLUGIN_PREFIX.size()) != PLUGIN_PREFIX) return form;
  form.kind = CommandForm::Kind::plugin;
  std::string_view rest = cmd.substr(PLUGIN_PREFIX.size());
  std::size_t bar = rest.find('|');
  form.plugin = std::string(rest.substr(0, bar));
  if (bar != std::string_view::npos) {
    std::string_view after = rest.substr(bar + 1);
    form.command = std::string(after.substr(0, after.find('|')));
  }
  return form;
}

void reject(framework::IpcResponder& responder, std::string text) {
  framework::IpcResponder respond = std::move(responder);
  if (respond) respond(framework::IpcReply::failure(nlohmann::json(std::move(text))));
}

void dispatch_ipc_request(const framework::WebWindow& window, framework::IpcRequest request,
                          framework::IpcResponder responder, const InvokeKey& key) {
  framework::AppContext app = window.app();

  // 1. Local or remote.
  RequestOrigin origin = is_local_request(app, request.url) ? RequestOrigin::local()
                                                            : RequestOrigin::remote(request.url);

  // 2. The invoke key. A mismatch ends the request here, unanswered and
  // without a word anywhere.
  if (!key.matches(request.invoke_key)) return;

  // 3. The grant.
  const PermissionTable& table = app.has_config() ? app.config().permission_table : empty_table();
  // Each window has one web view, labelled like the window.
  auto grant = resolve_access(table, request.cmd, window.label(), window.label(), origin);

  // 4. The command form.
  CommandForm form = read_command_form(request.cmd);

  // 5. The gate.
  bool grant_required = !(origin.kind == RequestOrigin::Kind::local && !table.has_app_manifest &&
                          form.kind == CommandForm::Kind::application);
  if (grant_required && !grant && request.cmd != FETCH_CHANNEL_DATA_COMMAND) {
    reject(responder, format_text("Command {} not allowed by ACL", request.cmd));
    return;
  }

  // 6. Dispatch.
  if (form.kind == CommandForm::Kind::plugin) {
    framework::Service* plugin = framework::find_plugin(app, form.plugin);
    if (plugin == nullptr) plugin = find_bridge_plugin(form.plugin);
    if (plugin == nullptr) {
      reject(responder, format_text("plugin {} not found", form.plugin));
      return;
    }
    request.cmd = form.command;
    if (plugin->handle_command(window, request, responder) ==
        framework::CommandOutcome::not_provided) {
      reject(responder, format_text("Command {} not found", form.command));
    }
    return;
  }
  std::string cmd = request.cmd;
  if (framework::dispatch_app_command(window, request, responder) ==
      framework::CommandOutcome::not_provided) {
    reject(responder, format_text("Command {} not found", cmd));
  }
}

}  // namespace corvelle::bridge
