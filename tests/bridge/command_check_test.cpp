// The command permission check: local and remote pages, the grants of this
// build, the command form, the gate and the dispatch, with what every kind of
// page meets; a wrong invoke key leaves no answer and no trace.
#include <gtest/gtest.h>

#include "bridge/command_check.h"
#include "bridge/reply_store.h"
#include "bridge_app.h"
#include "support/trace.h"

namespace corvelle::bridge {
namespace {

using testing::app_page;
using testing::header;
using testing::text_of;

// Every host-based URL in these tests is built from APP_HOST, so the cases follow whatever host
// this build is given.
const std::string HOST(APP_HOST);

// A parse failure is recorded as a test failure naming the text, and an empty UrlRecord is
// returned so the test goes on without calling value() on a failed result.
url::UrlRecord parsed(std::string_view text) {
  auto url = url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? url.value() : url::UrlRecord{};
}

// Fixture over the running bridge app; answer() reduces each round trip to one comparable string.
class CommandCheckTest : public testing::BridgeAppTest {
 protected:
  // The answer text of a request over the custom protocol, or "<no answer>".
  std::string answer(const std::string& cmd, const std::string& origin,
                     std::string body = "{}") {
    // send() yields an empty optional when the bridge gives no response at all, which answer()
    // turns into "<no answer>". Rejected commands still come back with status 200: the outcome
    // sits in the Shell-Response header, so a result reads like "ok null" or "error \"...\"", with
    // "?" when the header is missing.
    auto response = send(post(cmd, std::move(body), origin));
    if (!response) return "<no answer>";
    EXPECT_EQ(response->status, 200) << text_of(response->body);
    return header(*response, "Shell-Response").value_or("?") + " " + text_of(response->body);
  }
};

// A page is local only on the build's exact host over https with no port or port 443, or on
// shell.localhost or ipc.localhost under http or https with any port. A subdomain, a longer name
// ending in the host such as "x" + HOST, another scheme, asset.localhost, bare localhost and the
// ipc scheme are all remote.
TEST_F(CommandCheckTest, LocalAndRemotePages) {
  struct Case {
    std::string url;
    bool local;
  };
  const Case cases[] = {
      {"https://" + HOST, true},
      {"https://" + HOST + "/", true},
      {"https://" + HOST + "/cases/42?tab=notes#top", true},
      {"https://" + HOST + ":443/desktop", true},  // the default port is no port
      {"https://" + HOST + ":8443/", false},
      {"http://" + HOST + "/desktop", false},
      {"https://app." + HOST + "/", false},
      {"https://a.b." + HOST + "/", false},
      {"https://x" + HOST + "/", false},
      {"http://shell.localhost/", true},
      {"https://shell.localhost/any/path?q", true},
      {"http://shell.localhost:8080/", true},
      {"http://ipc.localhost/", true},  // a custom protocol of the application
      {"https://ipc.localhost/x", true},
      {"http://asset.localhost/", false},
      {"http://localhost/", false},
      {"ipc://localhost/", false},
      {"https://frames.example/embed", false},
      {"data:text/html,x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_local_request(context(), parsed(c.url)), c.local) << c.url;
  }
}

TEST(CommandCheck, RelativeFormAgainstABase) {
  // A relative form exists only when scheme, host and port agree: port 1 against no port fails,
  // and so does https against http.
  EXPECT_TRUE(has_relative_url(parsed("https://h.test/desktop"), parsed("https://h.test/x?y")));
  EXPECT_FALSE(has_relative_url(parsed("https://h.test/desktop"), parsed("https://h.test:1/")));
  EXPECT_FALSE(has_relative_url(parsed("https://h.test/"), parsed("http://h.test/")));
  // A base that cannot carry a path has no relative forms.
  EXPECT_FALSE(has_relative_url(parsed("mailto:a@h.test"), parsed("mailto:b@h.test")));
  // The local protocol URL keeps https for an https page; the ws page shows that another scheme
  // gets http on shell.localhost.
  EXPECT_EQ(local_protocol_url(parsed("https://x.test/")).serialize(), "https://shell.localhost/");
  EXPECT_EQ(local_protocol_url(parsed("ws://x.test/")).serialize(), "http://shell.localhost/");
}

// Only the case-sensitive "plugin:" prefix on text longer than six characters gives the plugin
// kind. The plugin is the text up to the first '|', and the command is the text up to the next
// '|', so "plugin:notification|notify|x" gives "notify". Everything else is an application command
// with empty fields.
TEST(CommandCheck, CommandForms) {
  struct Case {
    const char* cmd;
    CommandForm::Kind kind;
    const char* plugin;
    const char* command;
  };
  const Case cases[] = {
      {"plugin:notification|notify", CommandForm::Kind::plugin, "notification", "notify"},
      {"plugin:notification", CommandForm::Kind::plugin, "notification", ""},
      {"plugin:notification|notify|x", CommandForm::Kind::plugin, "notification", "notify"},
      {"plugin:|x", CommandForm::Kind::plugin, "", "x"},
      {"plugin:a|", CommandForm::Kind::plugin, "a", ""},
      {"plugin:", CommandForm::Kind::plugin, "", ""},
      {"plugin", CommandForm::Kind::application, "", ""},  // not longer than 6 characters
      {"Plugin:notification|notify", CommandForm::Kind::application, "", ""},
      {"hello", CommandForm::Kind::application, "", ""},
      {"", CommandForm::Kind::application, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    CommandForm form = read_command_form(c.cmd);
    EXPECT_EQ(form.kind, c.kind);
    EXPECT_EQ(form.plugin, c.plugin);
    EXPECT_EQ(form.command, c.command);
  }
}

// resolve_access returns the matching rules as pointers into the table, in table order, and the
// checks compare addresses. An empty optional means no rule matched.
TEST(CommandCheck, ResolveAccessOverTheBuiltInTable) {
  auto context = build_context(AssetSource{});
  ASSERT_TRUE(context.ok());
  const PermissionTable& table = context.value().permission_table;
  const std::string notify = "plugin:notification|notify";

  auto local = resolve_access(table, notify, "main", "main", RequestOrigin::local());
  ASSERT_TRUE(local);
  // Rules 1 and 2, the two identical local rules.
  ASSERT_EQ(local->size(), 2U);
  EXPECT_EQ((*local)[0], &table.allowed_commands.at(notify)[0]);
  EXPECT_EQ((*local)[1], &table.allowed_commands.at(notify)[1]);

  // The exact host matches only rule 2; its path, query and fragment play no part.
  auto host = resolve_access(table, notify, "main", "main",
                             RequestOrigin::remote(parsed("https://" + HOST + "/x")));
  ASSERT_TRUE(host);
  ASSERT_EQ(host->size(), 1U);
  EXPECT_EQ((*host)[0], &table.allowed_commands.at(notify)[2]);

  // A two-level subdomain matches only rule 3, the subdomain rule.
  auto sub = resolve_access(table, notify, "main", "main",
                            RequestOrigin::remote(parsed("https://a.b." + HOST + "/x?y#z")));
  ASSERT_TRUE(sub);
  ASSERT_EQ(sub->size(), 1U);
  EXPECT_EQ((*sub)[0], &table.allowed_commands.at(notify)[3]);

  // Port 8443, plain http, a foreign host, and the host used as a label inside another domain each
  // leave no matching rule.
  for (const std::string& remote :
       std::vector<std::string>{"https://" + HOST + ":8443/", "http://" + HOST + "/",
                                "https://frames.example/", "https://a." + HOST + ".example/"}) {
    EXPECT_FALSE(resolve_access(table, notify, "main", "main", RequestOrigin::remote(parsed(remote))))
        << remote;
  }
  // Lookup is by the whole command text and by the window label. So an unknown window, a form
  // without a command, an extra segment or an ungranted command all fail.
  EXPECT_FALSE(resolve_access(table, notify, "other", "other", RequestOrigin::local()));
  EXPECT_FALSE(resolve_access(table, "plugin:notification", "main", "main", RequestOrigin::local()));
  EXPECT_FALSE(resolve_access(table, notify + "|x", "main", "main", RequestOrigin::local()));
  EXPECT_FALSE(resolve_access(table, "plugin:dialog|message", "main", "main", RequestOrigin::local()));
}

// A rule with no window patterns is matched on the web view label alone. With webviews set to
// "main", the call passes when the fourth argument is "main" and fails when only the third is.
TEST(CommandCheck, WebViewPatternsOrWindowPatternsAndDenials) {
  auto context = build_context(AssetSource{});
  ASSERT_TRUE(context.ok());
  PermissionTable table;
  AccessRule by_web_view = context.value().permission_table.allowed_commands.begin()->second[0];
  by_web_view.webviews = by_web_view.windows;  // "main"
  by_web_view.windows.clear();
  table.allowed_commands["c"] = {by_web_view};
  EXPECT_TRUE(resolve_access(table, "c", "other", "main", RequestOrigin::local()));
  EXPECT_FALSE(resolve_access(table, "c", "main", "other", RequestOrigin::local()));
  // A denial whose context matches wins over every grant.
  table.denied_commands["c"] = {by_web_view};
  EXPECT_FALSE(resolve_access(table, "c", "other", "main", RequestOrigin::local()));
  // One whose context does not match leaves the grant.
  table.denied_commands["c"][0].context = context.value().permission_table.allowed_commands.begin()->second[2].context;
  EXPECT_TRUE(resolve_access(table, "c", "other", "main", RequestOrigin::local()));
}

// Three notification names have handlers; with the thirteen below they make the sixteen names the
// built-in grant allows.
constexpr std::string_view PROVIDED[] = {"notify", "request_permission", "is_permission_granted"};
constexpr std::string_view NOT_PROVIDED[] = {
    "batch",         "cancel",          "check_permissions", "create_channel", "delete_channel",
    "get_active",    "get_pending",     "list_channels",     "permission_state",
    "register_action_types", "register_listener", "remove_active", "show"};

// A minimal notify payload with a title, used wherever notify must actually run.
std::string notify_body() { return "{\"options\":{\"title\":\"t\"}}"; }

TEST_F(CommandCheckTest, WhatPagesMeetInThisBuild) {
  const std::string local_page = app_page("/cases/42");
  const std::string subdomain = "https://team." + HOST;
  // The provided notification commands run for local pages and subdomains.
  for (const std::string& origin : std::vector<std::string>{local_page, subdomain, "https://a.b." + HOST}) {
    SCOPED_TRACE(origin);
    EXPECT_EQ(answer("plugin:notification|notify", origin, notify_body()), "ok null");
    EXPECT_EQ(answer("plugin:notification|request_permission", origin), "ok \"granted\"");
    EXPECT_EQ(answer("plugin:notification|is_permission_granted", origin), "ok true");
    // The other 13 granted names: not found, with the bare name.
    for (std::string_view name : NOT_PROVIDED) {
      // A granted name without a handler is reported by its bare command name, not the whole
      // "plugin:..." text.
      EXPECT_EQ(answer("plugin:notification|" + std::string(name), origin),
                "error \"Command " + std::string(name) + " not found\"");
    }
  }
  // Any other plugin command, from any page: not allowed, the whole text.
  for (const std::string& origin : std::vector<std::string>{local_page, subdomain, "https://frames.example"}) {
    // No page holds a grant for these, so the refusal echoes the whole command text.
    for (const char* cmd : {"plugin:dialog|message", "plugin:dialog|confirm",
                            "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize",
                            "plugin:event|listen", "plugin:updater|check"}) {
      EXPECT_EQ(answer(cmd, origin), "error \"Command " + std::string(cmd) + " not allowed by ACL\"");
    }
  }
  // The 16 names from another origin: not allowed.
  for (const std::string& origin : std::vector<std::string>{"https://frames.example", "https://" + HOST + ":8443",
                                                           "http://" + HOST}) {
    SCOPED_TRACE(origin);
    for (auto names : {std::span<const std::string_view>(PROVIDED), std::span<const std::string_view>(NOT_PROVIDED)}) {
      for (std::string_view name : names) {
        std::string cmd = "plugin:notification|" + std::string(name);
        EXPECT_EQ(answer(cmd, origin, notify_body()), "error \"Command " + cmd + " not allowed by ACL\"");
      }
    }
  }
  // Application commands: not found from a local page, not allowed from a remote one.
  EXPECT_EQ(answer("hello", local_page), "error \"Command hello not found\"");
  EXPECT_EQ(answer("hello", "http://shell.localhost"), "error \"Command hello not found\"");
  EXPECT_EQ(answer("hello", subdomain), "error \"Command hello not allowed by ACL\"");
  // The reply-store command runs for every page with the right key.
  for (const std::string& origin : std::vector<std::string>{local_page, "https://frames.example"}) {
    EXPECT_EQ(answer("plugin:__SHELL_CHANNEL__|fetch", origin), "error \"missing channel id header\"");
    // With the channel id header present, the handler looks up that id and, finding nothing
    // stored, answers "data not found".
    auto request = post("plugin:__SHELL_CHANNEL__|fetch", "null", origin);
    request.headers.emplace_back("Shell-Channel-Id", "4000000000");
    auto response = send(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(text_of(response->body), "\"data not found\"");
  }
  // Its other names are not provided; other commands of that plugin need a grant.
  EXPECT_EQ(answer("plugin:__SHELL_CHANNEL__|fetch|x", local_page),
            "error \"Command plugin:__SHELL_CHANNEL__|fetch|x not allowed by ACL\"");
}

TEST_F(CommandCheckTest, EdgesOfTheCommandText) {
  // The whole text is looked up as it stands: a missing command, an extra segment and a change of
  // case each miss the grant.
  const std::string page = app_page();
  EXPECT_EQ(answer("plugin:notification", page),
            "error \"Command plugin:notification not allowed by ACL\"");
  EXPECT_EQ(answer("plugin:notification|notify|extra", page, notify_body()),
            "error \"Command plugin:notification|notify|extra not allowed by ACL\"");
  EXPECT_EQ(answer("plugin:notification|Notify", page),
            "error \"Command plugin:notification|Notify not allowed by ACL\"");
}

// Every granted rule names window "main", so requests sent through the window opened as "other"
// match none of them.
TEST_F(CommandCheckTest, AWindowOtherThanMainIsRefusedEveryGrantedName) {
  auto other = open_window("other");
  for (auto names : {std::span<const std::string_view>(PROVIDED), std::span<const std::string_view>(NOT_PROVIDED)}) {
    for (std::string_view name : names) {
      std::string cmd = "plugin:notification|" + std::string(name);
      auto response = send(post(cmd, notify_body(), app_page()), other);
      ASSERT_TRUE(response);
      EXPECT_EQ(text_of(response->body), "\"Command " + cmd + " not allowed by ACL\"");
    }
  }
  // The reply-store command passes there too.
  auto fetch = send(post("plugin:__SHELL_CHANNEL__|fetch", "null", app_page()), other);
  ASSERT_TRUE(fetch);
  EXPECT_EQ(text_of(fetch->body), "\"missing channel id header\"");
}

// The sink appends under a lock so lines traced from more than one thread cannot race on the
// vector.
TEST_F(CommandCheckTest, AWrongKeyGetsNoAnswerAndLeavesNoTrace) {
  std::vector<std::string> trace_lines;
  auto trace_mutex = std::make_shared<std::mutex>();
  set_trace_sink([&](std::string_view line) {
    std::lock_guard lock(*trace_mutex);
    trace_lines.emplace_back(line);
  });
  const std::string wrong_key = "WRONG-KEY-0123456789";
  // Counts taken before the requests, so only what these requests add is checked afterwards.
  std::size_t actions_before = fake->actions().size();
  auto scripts_before = fake->web_view(main_view)->scripts.size();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();

  // Wrong keys: an unrelated text, the true key cut to 19 characters, the true key with one extra
  // character, and the empty string.
  std::vector<std::string> keys = {wrong_key, process_invoke_key().text().substr(0, 19),
                                   process_invoke_key().text() + "x", ""};
  std::string near = process_invoke_key().text();
  // Whatever the last character was, it changes, giving a key of the right length that differs in
  // one place.
  near.back() = near.back() == 'a' ? 'b' : 'a';
  keys.push_back(near);
  for (const std::string& key : keys) {
    for (const char* cmd : {"plugin:notification|notify", "plugin:__SHELL_CHANNEL__|fetch", "hello",
                            "plugin:dialog|message"}) {
      auto request = post(cmd, "{\"options\":{}}");
      // post() fills in the header; only its value is replaced, so each request differs from a
      // valid one by the key alone.
      for (auto& [name, value] : request.headers) {
        if (name == "Shell-Invoke-Key") value = key;
      }
      // For every command kind, even the exempt fetch, a wrong key gets no response rather than an
      // error answer.
      EXPECT_EQ(send(request), std::nullopt) << cmd;
    }
    // The same check over the message channel, where the key travels inside the JSON body.
    nlohmann::json message = {{"cmd", "plugin:notification|notify"}, {"callback", 1}, {"error", 2},
                              {"payload", {{"options", nlohmann::json::object()}}},
                              {"__SHELL_INVOKE_KEY__", key}};
    EXPECT_TRUE(post_message(message.dump()).empty());
  }

  // Output is captured before the sink is cleared; nothing printed, traced, injected or shown may
  // come from these requests.
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  set_trace_sink({});
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(trace_lines.empty());
  EXPECT_EQ(fake->web_view(main_view)->scripts.size(), scripts_before);
  EXPECT_TRUE(fake->toasts().empty());
  auto actions = fake->actions();
  // Actions recorded during the requests must carry neither the wrong key nor the true one.
  for (std::size_t i = actions_before; i < actions.size(); ++i) {
    EXPECT_EQ(actions[i].find(wrong_key), std::string::npos) << actions[i];
    EXPECT_EQ(actions[i].find(process_invoke_key().text()), std::string::npos) << actions[i];
  }
}

// A table with a grant for a plugin that is not registered, and a denial.
class ChangedTableTest : public CommandCheckTest {
 protected:
  // The notify rules are copied to a command of an unregistered plugin and to the application
  // command hello. A denial built from rule 0, the local rule, is added for show.
  void adjust_context(BuiltInContext& context) override {
    auto& allowed = context.permission_table.allowed_commands;
    auto rules = allowed.at("plugin:notification|notify");
    allowed["plugin:nobody|x"] = rules;
    allowed["hello"] = rules;
    context.permission_table.denied_commands["plugin:notification|show"] = {rules[0]};
  }
};

TEST_F(ChangedTableTest, PluginNotFoundAndADenial) {
  // With a grant present, a missing plugin is reported by plugin name instead of a command error.
  EXPECT_EQ(answer("plugin:nobody|x", app_page()), "error \"plugin nobody not found\"");
  EXPECT_EQ(answer("plugin:notification|show", app_page()),
            "error \"Command plugin:notification|show not allowed by ACL\"");
  // The denial's context is local: a subdomain page keeps its grant.
  EXPECT_EQ(answer("plugin:notification|show", "https://team." + HOST),
            "error \"Command show not found\"");
  // A granted application command from a remote page reaches the
  // application's handler, which knows none.
  EXPECT_EQ(answer("hello", "https://team." + HOST), "error \"Command hello not found\"");
}

}  // namespace
}  // namespace corvelle::bridge
