// The permission table's grants: sixteen notification commands, four rules
// each, for the main window only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/build_settings.h"
#include "config/built_in_context.h"
#include "support/url.h"

namespace corvelle {
namespace {

// The names are sorted, matching the order in which allowed_commands is iterated in
// expect_grant_shape. The vector comparison therefore checks both the set of commands and that
// order.
const std::vector<std::string> GRANTED = {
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

// Shared by the raw data test and the compiled test, so both tables must agree on every command
// and rule field. Only their compilation state is checked separately.
void expect_grant_shape(const PermissionTable& table) {
  std::vector<std::string> commands;
  for (const auto& [command, rules] : table.allowed_commands) commands.push_back(command);
  EXPECT_EQ(commands, GRANTED);
  EXPECT_TRUE(table.denied_commands.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_FALSE(table.has_app_manifest);

  const std::string host(APP_HOST);
  // Each command has the same four rules, all limited to the main window, with no scope and no web
  // view filter: two local rules followed by two remote ones.
  for (const auto& [command, rules] : table.allowed_commands) {
    ASSERT_EQ(rules.size(), 4u) << command;
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const AccessRule& rule = rules[i];
      EXPECT_FALSE(rule.scope_id.has_value()) << command << " rule " << i;
      ASSERT_EQ(rule.windows.size(), 1u) << command << " rule " << i;
      EXPECT_EQ(rule.windows[0].source, "main");
      EXPECT_TRUE(rule.webviews.empty()) << command << " rule " << i;
    }
    EXPECT_EQ(rules[0].context.kind, RuleContextKind::local);
    EXPECT_EQ(rules[1].context.kind, RuleContextKind::local);
    EXPECT_FALSE(rules[0].context.url_pattern.has_value());
    EXPECT_FALSE(rules[1].context.url_pattern.has_value());
    EXPECT_EQ(rules[2].context.kind, RuleContextKind::remote);
    EXPECT_EQ(rules[3].context.kind, RuleContextKind::remote);
    ASSERT_TRUE(rules[2].context.url_pattern.has_value());
    ASSERT_TRUE(rules[3].context.url_pattern.has_value());
    EXPECT_EQ(rules[2].context.url_pattern->source, "https://" + host);
    EXPECT_EQ(rules[3].context.url_pattern->source, "https://*." + host);
    // The length checks catch any extra character around the host. For an 11-character host, the
    // patterns are 19 and 21 characters long.
    EXPECT_EQ(rules[2].context.url_pattern->source.size(), 8 + host.size());
    EXPECT_EQ(rules[3].context.url_pattern->source.size(), 10 + host.size());
  }
}

TEST(PermissionGrants, DataHasSixteenCommandsWithFourRules) {
  const PermissionTable table = permission_table_data();
  expect_grant_shape(table);
  // The data alone carries no matchers, and an uncompiled pattern matches nothing.
  const AccessRule& rule = table.allowed_commands.begin()->second[2];
  EXPECT_FALSE(rule.windows[0].is_compiled());
  // An uncompiled glob rejects even its own source text, main.
  EXPECT_FALSE(rule.windows[0].matches("main"));
  EXPECT_FALSE(rule.context.url_pattern->is_compiled());
}

class CompiledGrantsTest : public ::testing::Test {
 protected:
  // The context is built once for the whole suite, shared by every test, and its table is freed in
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    auto built = build_context(AssetSource{});
    ASSERT_TRUE(built.ok()) << built.error();
    table_ = new PermissionTable(std::move(built).value().permission_table);
  }
  static void TearDownTestSuite() {
    delete table_;
    table_ = nullptr;
  }
  static const PermissionTable& table() { return *table_; }

  // A URL that fails to parse records a test failure and also counts as no match, so a mistyped
  // case cannot pass silently.
  static bool matches(const UrlPatternMatcher& pattern, const std::string& text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() && pattern.matches(parsed.value());
  }

 private:
  static inline PermissionTable* table_ = nullptr;
};

TEST_F(CompiledGrantsTest, BuiltContextCarriesTheSameGrantsCompiled) {
  expect_grant_shape(table());
  for (const auto& [command, rules] : table().allowed_commands) {
    for (const AccessRule& rule : rules) {
      EXPECT_TRUE(rule.windows[0].is_compiled()) << command;
      if (rule.context.url_pattern) {
        EXPECT_TRUE(rule.context.url_pattern->is_compiled()) << command;
      }
    }
  }
}

TEST_F(CompiledGrantsTest, WindowGlobMatchesExactlyMain) {
  // The first command's first rule is a local one. Its window glob has the source main, like every
  // rule's.
  const LabelGlob& glob = table().allowed_commands.begin()->second[0].windows[0];
  EXPECT_TRUE(glob.matches("main"));
  // Matching is exact and case-sensitive: the empty, capitalised, suffixed, shortened, prefixed
  // and unrelated labels all fail.
  for (const char* label : {"", "Main", "main2", "mai", "xmain", "main/", "settings"}) {
    EXPECT_FALSE(glob.matches(label)) << label;
  }
}

TEST_F(CompiledGrantsTest, RemotePatternsMatchTheHostAndItsSubdomains) {
  const auto& rules = table().allowed_commands.at("plugin:notification|notify");
  const UrlPatternMatcher& host_rule = *rules[2].context.url_pattern;
  const UrlPatternMatcher& subdomain_rule = *rules[3].context.url_pattern;
  const std::string host(APP_HOST);
  struct Case {
    std::string url;
    bool host_rule;
    bool subdomain_rule;
  };
  // Each case gives the expected result for both patterns. An explicit default port 443 still
  // matches the host rule, while 8443 and plain http match neither. The subdomain rule needs at
  // least one label before the host but accepts several. The host used as part of another name
  // matches neither.
  const std::vector<Case> cases = {
      {"https://" + host + "/", true, false},
      {"https://" + host + "/desktop/cases?id=4#notes", true, false},
      {"https://" + host + ":443/desktop", true, false},
      {"https://" + host + ":8443/desktop", false, false},
      {"http://" + host + "/desktop", false, false},
      {"https://app." + host + "/desktop", false, true},
      {"https://eu.app." + host + "/x?y#z", false, true},
      {"http://app." + host + "/", false, false},
      {"https://app." + host + ":8443/", false, false},
      {"https://" + host + ".evil.test/", false, false},
      {"https://evil" + host + "/", false, false},
      {"https://other.test/", false, false},
  };
  for (const Case& c : cases) {
    // Every URL is tried against both patterns, so each case also shows that the other rule
    // rejects what one rule accepts.
    EXPECT_EQ(matches(host_rule, c.url), c.host_rule) << c.url;
    EXPECT_EQ(matches(subdomain_rule, c.url), c.subdomain_rule) << c.url;
  }
}

}  // namespace
}  // namespace corvelle
