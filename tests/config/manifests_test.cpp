// The plugin permission manifests.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/built_in_context.h"

namespace corvelle {
namespace {

// One row per manifest key: the expected number of permission entries and the expected number of
// entries in its default set.
struct Expected {
  const char* key;
  std::size_t permissions;
  std::size_t default_entries;
};

// In map order.
const std::vector<Expected> EXPECTED = {
    {"autostart", 6, 3},     {"core", 0, 9},           {"core:app", 30, 8},
    {"core:event", 8, 4},    {"core:image", 10, 5},    {"core:menu", 44, 22},
    {"core:path", 16, 8},    {"core:resources", 2, 1}, {"core:tray", 24, 12},
    {"core:webview", 36, 4}, {"core:window", 156, 28}, {"deep-link", 8, 1},
    {"dialog", 10, 3},       {"notification", 32, 16}, {"updater", 8, 4},
    {"window-state", 6, 3},
};

// The member initialiser runs for every test object, so each test gets freshly built manifests.
class ManifestsTest : public ::testing::Test {
 protected:
  PermissionManifests manifests = build_permission_manifests();

  // The commands that the default set of manifest `key` allows.
  std::set<std::string> default_commands(const std::string& key) const {
    // The set collects the union of allowed commands over the entries that the default set names,
    // removing duplicates. at() throws for an id that is not a permission of the same manifest, so
    // this suits manifests whose default set names their own permissions, which "core" does not.
    std::set<std::string> commands;
    const PermissionManifest& manifest = manifests.at(key);
    for (const std::string& id : manifest.default_permission_set->permissions) {
      const PermissionEntry& entry = manifest.permissions.at(id);
      commands.insert(entry.allowed_commands.begin(), entry.allowed_commands.end());
    }
    return commands;
  }
};

// EXPECTED is sorted by key, since "core" sorts before "core:app". The manifests must iterate in
// that same order, because the loop walks both in step.
TEST_F(ManifestsTest, SixteenManifestsWithTheirSizes) {
  ASSERT_EQ(manifests.size(), EXPECTED.size());
  std::size_t total = 0;
  auto it = manifests.begin();
  for (const Expected& expected : EXPECTED) {
    // ASSERT stops at the first key mismatch, so later rows are not compared against the wrong
    // manifest.
    ASSERT_EQ(it->first, expected.key);
    const PermissionManifest& manifest = it->second;
    EXPECT_EQ(manifest.permissions.size(), expected.permissions) << expected.key;
    ASSERT_TRUE(manifest.default_permission_set.has_value()) << expected.key;
    EXPECT_EQ(manifest.default_permission_set->identifier, "default") << expected.key;
    EXPECT_EQ(manifest.default_permission_set->description, "") << expected.key;
    EXPECT_EQ(manifest.default_permission_set->permissions.size(), expected.default_entries)
        << expected.key;
    EXPECT_TRUE(manifest.permission_sets.empty()) << expected.key;
    EXPECT_FALSE(manifest.global_scope_schema.has_value()) << expected.key;
    total += manifest.permissions.size();
    ++it;
  }
  // The sum of the permissions column is 6+0+30+8+10+44+16+2+24+36+156+8+10+32+8+6 = 396.
  EXPECT_EQ(total, 396u);
}

// Every permission is half of an allow/deny pair over one command, and
// carries no description, scope or platform limit.
TEST_F(ManifestsTest, PermissionsComeInAllowDenyPairs) {
  std::size_t pairs = 0;
  for (const auto& [key, manifest] : manifests) {
    for (const auto& [id, entry] : manifest.permissions) {
      EXPECT_EQ(id, entry.identifier);
      EXPECT_FALSE(entry.description.has_value()) << key << " " << id;
      EXPECT_FALSE(entry.allowed_scope_values.has_value()) << key << " " << id;
      EXPECT_FALSE(entry.denied_scope_values.has_value()) << key << " " << id;
      EXPECT_FALSE(entry.platforms.has_value()) << key << " " << id;
      // rfind(prefix, 0) can only match at position 0, so comparing it with 0 is a starts-with
      // test.
      if (id.rfind("allow-", 0) == 0) {
        // substr(6) drops the six characters of "allow-". For example, "allow-is-enabled" becomes
        // the stem "is-enabled".
        const std::string stem = id.substr(6);
        ASSERT_EQ(entry.allowed_commands.size(), 1u) << key << " " << id;
        EXPECT_TRUE(entry.denied_commands.empty()) << key << " " << id;
        const auto deny = manifest.permissions.find("deny-" + stem);
        ASSERT_NE(deny, manifest.permissions.end()) << key << " " << id;
        EXPECT_TRUE(deny->second.allowed_commands.empty());
        EXPECT_EQ(deny->second.denied_commands, entry.allowed_commands) << key << " " << id;
        // Commands are lower case with "_" between words.
        for (char c : entry.allowed_commands[0]) {
          EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << entry.allowed_commands[0];
        }
        ++pairs;
      } else {
        // Any id that does not start with "allow-" must start with "deny-". substr(5) strips that
        // prefix to find its allow partner.
        ASSERT_EQ(id.rfind("deny-", 0), 0u) << key << " " << id;
        EXPECT_TRUE(manifest.permissions.count("allow-" + id.substr(5))) << key << " " << id;
      }
    }
  }
  // 198 pairs is 396 / 2, so every permission belongs to exactly one allow/deny pair.
  EXPECT_EQ(pairs, 198u);
}

TEST_F(ManifestsTest, CommandsFollowTheirStems) {
  const PermissionManifest& autostart = manifests.at("autostart");
  // The stem "is-enabled" becomes the command "is_enabled", with hyphens turned into underscores.
  // The deny half names the same command.
  EXPECT_EQ(autostart.permissions.at("allow-is-enabled").allowed_commands,
            std::vector<std::string>{"is_enabled"});
  EXPECT_EQ(autostart.permissions.at("deny-is-enabled").denied_commands,
            std::vector<std::string>{"is_enabled"});
  EXPECT_EQ(manifests.at("core:window")
                .permissions.at("allow-set-visible-on-all-workspaces")
                .allowed_commands,
            std::vector<std::string>{"set_visible_on_all_workspaces"});
}

// In dialog, three stems map to the one command "message". Its 10 permissions, five pairs,
// therefore cover only three distinct commands.
TEST_F(ManifestsTest, DialogAskAndConfirmAreMessage) {
  const PermissionManifest& dialog = manifests.at("dialog");
  for (const char* stem : {"ask", "confirm", "message"}) {
    EXPECT_EQ(dialog.permissions.at(std::string("allow-") + stem).allowed_commands,
              std::vector<std::string>{"message"})
        << stem;
    EXPECT_EQ(dialog.permissions.at(std::string("deny-") + stem).denied_commands,
              std::vector<std::string>{"message"})
        << stem;
  }
  std::set<std::string> commands;
  for (const auto& [id, entry] : dialog.permissions) {
    commands.insert(entry.allowed_commands.begin(), entry.allowed_commands.end());
    commands.insert(entry.denied_commands.begin(), entry.denied_commands.end());
  }
  EXPECT_EQ(commands, (std::set<std::string>{"message", "open", "save"}));
  // The default set's three entries together still reach all three commands.
  EXPECT_EQ(default_commands("dialog"), (std::set<std::string>{"message", "open", "save"}));
}

// "core" has no permissions of its own. Its default set holds nine references of the form
// "<manifest>:<set>".
TEST_F(ManifestsTest, CoreDefaultSetReferencesTheOtherCoreDefaults) {
  const PermissionManifest& core = manifests.at("core");
  EXPECT_TRUE(core.permissions.empty());
  const std::vector<std::string> expected = {
      "core:path:default",      "core:event:default", "core:window:default",
      "core:webview:default",   "core:app:default",   "core:image:default",
      "core:resources:default", "core:menu:default",  "core:tray:default"};
  EXPECT_EQ(core.default_permission_set->permissions, expected);
  for (const std::string& reference : expected) {
    // The reference is split at the last colon, because manifest keys contain a colon themselves.
    // "core:path:default" gives the key "core:path" and the set "default".
    const std::size_t last_colon = reference.rfind(':');
    const std::string key = reference.substr(0, last_colon);
    ASSERT_TRUE(manifests.count(key)) << reference;
    EXPECT_EQ(manifests.at(key).default_permission_set->identifier,
              reference.substr(last_colon + 1));
  }
}

// Outside "core", every default-set entry names an allow permission of the
// same manifest, each once.
TEST_F(ManifestsTest, DefaultSetsNameOwnAllowPermissions) {
  for (const auto& [key, manifest] : manifests) {
    // "core" is skipped because its entries are cross-manifest references, not its own
    // permissions.
    if (key == "core") continue;
    std::set<std::string> seen;
    for (const std::string& id : manifest.default_permission_set->permissions) {
      EXPECT_EQ(id.rfind("allow-", 0), 0u) << key << " " << id;
      EXPECT_TRUE(manifest.permissions.count(id)) << key << " " << id;
      // insert(...).second is false for an id already seen, which flags a duplicate entry.
      EXPECT_TRUE(seen.insert(id).second) << key << " " << id;
    }
  }
  EXPECT_EQ(manifests.at("autostart").default_permission_set->permissions,
            (std::vector<std::string>{"allow-enable", "allow-disable", "allow-is-enabled"}));
  EXPECT_EQ(manifests.at("updater").default_permission_set->permissions,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                                      "allow-download-and-install"}));
}

TEST_F(ManifestsTest, NarrowDefaultSets) {
  // Half the permission count is the number of allow/deny pairs. deep-link's 8 give 4, and its
  // default set allows just one of them.
  EXPECT_EQ(manifests.at("deep-link").permissions.size() / 2, 4u);
  EXPECT_EQ(default_commands("deep-link"), std::set<std::string>{"get_current"});
  // core:webview's 36 permissions give 18 commands, but its default set allows only four.
  EXPECT_EQ(manifests.at("core:webview").permissions.size() / 2, 18u);
  EXPECT_EQ(default_commands("core:webview"),
            (std::set<std::string>{"get_all_webviews", "webview_position", "webview_size",
                                   "internal_toggle_devtools"}));
}

// The permission table grants exactly what the notification default set allows.
TEST_F(ManifestsTest, NotificationDefaultsAreTheGrantedCommands) {
  const std::set<std::string> defaults = default_commands("notification");
  // The default set has 16 entries and also yields 16 distinct commands, so no two of its entries
  // share a command.
  EXPECT_EQ(defaults.size(), 16u);
  std::set<std::string> granted;
  // Every key in the permission table must start with "plugin:notification|". The table therefore
  // grants notification commands only, and the text after the prefix is the command name.
  for (const auto& [command, rules] : permission_table_data().allowed_commands) {
    const std::string prefix = "plugin:notification|";
    ASSERT_EQ(command.rfind(prefix, 0), 0u) << command;
    granted.insert(command.substr(prefix.size()));
  }
  EXPECT_EQ(granted, defaults);
}

}  // namespace
}  // namespace corvelle
