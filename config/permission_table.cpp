// The grants compiled into this build: the notification service's commands,
// to pages of the main window that are local or on a subdomain of the
// application host.
#include <string>
#include <string_view>

#include "config/built_in_context.h"

namespace corvelle {
namespace {

constexpr std::string_view GRANTED_COMMANDS[] = {
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|request_permission",
    "plugin:notification|show",
};

AccessRule main_window_rule(RuleContext context) {
  AccessRule rule;
  rule.windows.push_back(LabelGlob{std::string(MAIN_WINDOW_LABEL), {}});
  rule.context = std::move(context);
  return rule;
}

RuleContext local_context() { return RuleContext{RuleContextKind::local, std::nullopt}; }

RuleContext remote_context(std::string constructor_string) {
  return RuleContext{RuleContextKind::remote, UrlPatternMatcher{std::move(constructor_string), {}}};
}

}  // namespace

std::string app_host_pattern_text() { return "https://" + std::string(APP_HOST); }

std::string app_subdomain_pattern_text() { return "https://*." + std::string(APP_HOST); }

PermissionTable permission_table_data() {
  PermissionTable table;
  for (std::string_view command : GRANTED_COMMANDS) {
    // Rules 1 and 2 are the same local grant, listed twice; both are kept.
    std::vector<AccessRule> rules;
    rules.push_back(main_window_rule(local_context()));
    rules.push_back(main_window_rule(local_context()));
    rules.push_back(main_window_rule(remote_context(app_host_pattern_text())));
    rules.push_back(main_window_rule(remote_context(app_subdomain_pattern_text())));
    table.allowed_commands.insert_or_assign(std::string(command), std::move(rules));
  }
  table.has_app_manifest = false;
  return table;
}

}  // namespace corvelle
