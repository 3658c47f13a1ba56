// Deep links: the mapping of a link to its target, the event payload, the
// deep-link service's choice of links, and the handlers that load them in the
// main window (fake platform).
#include "shell/deep_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instance_test_support.h"
#include "services/deep_link.h"
#include "shell/setup_hook.h"

namespace corvelle::shell {
namespace {

using framework::ParsedUrl;
using instance_testing::app_url;
using instance_testing::AppOptions;
using instance_testing::InstanceAppTest;
using instance_testing::parsed;
using instance_testing::Service;

struct MappingCase {
  const char* link;
  std::optional<std::string> target;  // none: not taken
};

TEST(DeepLinkTarget, HostAndPathBecomeThePathQueryAndFragmentGoAlong) {
  const std::vector<MappingCase> cases = {
      {"corvelle://cases/42", app_url("/cases/42")},
      {"corvelle:///cases/42", app_url("/cases/42")},   // empty host
      {"corvelle:cases/42", app_url("/cases/42")},      // no host
      {"corvelle:////cases/42", app_url("/cases/42")},  // every leading "/" goes
      {"corvelle://settings", app_url("/settings")},
      {"corvelle://settings/", app_url("/settings/")},
      {"corvelle://", app_url("/")},  // the site root
      {"corvelle:", app_url("/")},
      {"corvelle://Cases/42", app_url("/Cases/42")},  // the host keeps its case
      {"CORVELLE://cases/42", app_url("/cases/42")},  // the scheme does not
      {"corvelle://cases/42?", app_url("/cases/42?")},
      {"corvelle://cases/42#", app_url("/cases/42#")},
      {"corvelle://cases/42?#", app_url("/cases/42?#")},
      {"corvelle://cases/42?tab=notes&x=1#n1", app_url("/cases/42?tab=notes&x=1#n1")},
      {"corvelle://user:pass@cases:8080/42", app_url("/cases/42")},
      {"corvelle://user@cases/42", app_url("/cases/42")},
      {"corvelle://cases/a b", app_url("/cases/a%20b")},  // as the parser serialised it
      {"corvelle://cases/%7E42", app_url("/cases/%7E42")},
      {"corvelle://cases/42?a=1|2", app_url("/cases/42?a=1|2")},
      {"corvelle://cases/../settings",
       app_url("/cases/settings")},  // dot segments stay in the path
      {"corvelle://ca%20ses/42", app_url("/ca%20ses/42")},
      {"https://corvelle.test/cases/42", std::nullopt},
      {"http://cases/42", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"corvelles://cases/42", std::nullopt},
      {"corvell://cases/42", std::nullopt},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(deep_link_target(parsed(c.link)), c.target);
  }
}

TEST(DeepLinkTarget, EveryTargetIsAnHttpsUrlOfExactlyTheApplicationHost) {
  for (const char* link :
       {"corvelle://x/y", "corvelle:@evil.example/x", "corvelle://a/..//evil.example",
        "corvelle:\\\\evil.example\\x", "corvelle://%2F%2Fevil.example", "corvelle:?x#y"}) {
    SCOPED_TRACE(link);
    auto target = deep_link_target(parsed(link));
    ASSERT_TRUE(target.has_value());
    auto url = url::parse(*target);
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url.value().scheme, "https");
    EXPECT_EQ(url.value().host, std::string(APP_HOST));
  }
}

struct PayloadCase {
  const char* name;
  std::string payload;
  std::optional<std::vector<std::string>> urls;  // serialised; none: the event is dropped
};

TEST(DeepLinkPayload, IsOneStrictJsonArrayOfUrlStrings) {
  const std::vector<PayloadCase> cases = {
      {"one link", R"(["corvelle://cases/42"])", std::vector<std::string>{"corvelle://cases/42"}},
      {"two links", R"(["corvelle://a","https://b.example/"])",
       std::vector<std::string>{"corvelle://a", "https://b.example/"}},
      {"JSON white space around", " \t\r\n[ \"corvelle://a\" ,\n\"corvelle://b\" ] \n",
       std::vector<std::string>{"corvelle://a", "corvelle://b"}},
      {"empty array", "[]", std::vector<std::string>{}},
      {"not an array: object", R"({"url":"corvelle://a"})", std::nullopt},
      {"not an array: string", R"("corvelle://a")", std::nullopt},
      {"not an array: null", "null", std::nullopt},
      {"element not a string: number", R"(["corvelle://a",1])", std::nullopt},
      {"element not a string: null", "[null]", std::nullopt},
      {"element not a string: array", R"([["corvelle://a"]])", std::nullopt},
      {"a string that is not a URL", R"(["corvelle://a","not a url"])", std::nullopt},
      {"text after the array", R"(["corvelle://a"] x)", std::nullopt},
      {"a second array after it", R"(["corvelle://a"]["corvelle://b"])", std::nullopt},
      {"a trailing comma", R"(["corvelle://a",])", std::nullopt},
      {"a form feed is not JSON white space", "[\"corvelle://a\"]\f", std::nullopt},
      {"ill-formed UTF-8 in a string", "[\"corvelle://a\xff\"]", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const PayloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = services::read_deep_link_payload(c.payload);
    ASSERT_EQ(read.has_value(), c.urls.has_value());
    if (!read) continue;
    std::vector<std::string> texts;
    for (const auto& u : *read) texts.push_back(u.serialize());
    EXPECT_EQ(texts, *c.urls);
  }
}

TEST(DeepLinkPayload, TheServiceWritesCompactJsonThatReadsBack) {
  const std::vector<ParsedUrl> urls = {parsed("corvelle://cases/42?q=\"x\"#f"),
                                       parsed("corvelle://a")};
  const std::string payload = services::deep_link_event_payload(urls);
  EXPECT_EQ(payload, R"(["corvelle://cases/42?q=%22x%22#f","corvelle://a"])");
  auto read = services::read_deep_link_payload(payload);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(instance_testing::serialized(*read), instance_testing::serialized(urls));
}

struct SettingsCase {
  const char* name;
  const char* json;
  std::optional<std::vector<std::string>> schemes;  // none: an error
};

TEST(DeepLinkSettings, AreReadFromTheDesktopEntry) {
  const std::vector<SettingsCase> cases = {
      {"the built-in settings", R"({"desktop":{"schemes":["corvelle"]}})",
       std::vector<std::string>{"corvelle"}},
      {"two schemes", R"({"desktop":{"schemes":["corvelle","cv"]}})",
       std::vector<std::string>{"corvelle", "cv"}},
      {"no desktop entry", R"({"mobile":[]})", std::vector<std::string>{}},
      {"not an object", R"(["corvelle"])", std::nullopt},
      {"desktop not an object", R"({"desktop":"corvelle"})", std::nullopt},
      {"no schemes", R"({"desktop":{}})", std::nullopt},
      {"a scheme that is not text", R"({"desktop":{"schemes":[1]}})", std::nullopt},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = services::read_deep_link_settings(nlohmann::json::parse(c.json));
    ASSERT_EQ(read.ok(), c.schemes.has_value()) << (read.ok() ? "" : read.error());
    if (read.ok()) {
      EXPECT_EQ(read.value().schemes, *c.schemes);
    }
  }
}

class DeepLinkAppTest : public InstanceAppTest {
 protected:
  // Records every emission of the event (after the setup hook subscribed
  // nothing else).
  void listen() {
    on_loop([&] {
      auto added = framework::add_event_listener(context(), services::DEEP_LINK_EVENT,
                                                 [this](const framework::Event& event) {
                                                   // Inside the emission: the list is locked, so it
                                                   // is not read.
                                                   payloads.emplace_back(event.payload);
                                                 });
      ASSERT_TRUE(added.ok());
    });
  }
  std::vector<std::string> current() {
    std::vector<std::string> texts;
    auto links = services::deep_link_state(context()).current_deep_links();
    if (!links) return {"(none)"};
    for (const auto& link : *links) texts.push_back(link.serialize());
    return texts;
  }
  std::vector<std::string> payloads;
};

struct TakeCase {
  const char* name;
  std::vector<std::string> args;
  bool taken;
};

TEST_F(DeepLinkAppTest, OnlyExactlyOneArgumentThatIsALinkOfTheSchemeIsTaken) {
  start();
  listen();
  const std::vector<TakeCase> cases = {
      {"no argument", {"prog"}, false},
      {"an empty list", {}, false},
      {"two arguments", {"prog", "corvelle://cases/42", "corvelle://cases/43"}, false},
      {"not a URL", {"prog", "cases/42"}, false},
      {"another scheme", {"prog", "https://corvelle.test/cases/42"}, false},
      {"a scheme that starts like it", {"prog", "corvelle2://cases/42"}, false},
      {"not valid UTF-8", {"prog", "corvelle://cases/\xff"}, false},
      {"a link", {"prog", "corvelle://cases/42"}, true},
      {"a link in capitals", {"prog", "CORVELLE://cases/7"}, true},
      {"a link holding |", {"prog", "corvelle://cases/42?a=1|2"}, true},
  };
  std::vector<std::string> expected_current = {"(none)"};
  std::size_t emitted = 0;
  for (const TakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    on_loop([&] { services::take_deep_link_argument(context(), c.args); });
    if (c.taken) {
      const std::string link = parsed(c.args[1]).serialize();
      expected_current = {link};
      ++emitted;
      ASSERT_EQ(payloads.size(), emitted);
      EXPECT_EQ(payloads.back(), "[\"" + link + "\"]");
    }
    EXPECT_EQ(payloads.size(), emitted);
    EXPECT_EQ(current(), expected_current);
  }
}

TEST_F(DeepLinkAppTest, WithoutSettingsNoLinkIsTaken) {
  AppOptions options;
  options.plugin_settings = std::map<std::string, nlohmann::json>{};
  start(std::move(options));
  listen();
  on_loop([&] { services::take_deep_link_argument(context(), std::vector<std::string>{"prog", "corvelle://cases/42"}); });
  EXPECT_TRUE(payloads.empty());
  EXPECT_EQ(current(), std::vector<std::string>{"(none)"});
}

TEST_F(DeepLinkAppTest, SettingsThatCannotBeReadFailTheBuild) {
  AppOptions options;
  options.plugin_settings = std::map<std::string, nlohmann::json>{
      {"deep-link", nlohmann::json::parse(R"({"desktop":{"schemes":"x"}})")}};
  auto built = build(std::move(options));
  ASSERT_TRUE(built.has_error());
  EXPECT_EQ(built.error().kind, framework::ErrorKind::plugin_initialization);
  EXPECT_EQ(built.error().subject, "deep-link");
}

TEST_F(DeepLinkAppTest, TheStartUpCommandLineOnlyFillsTheCurrentList) {
  fake->set_command_line({"prog", "corvelle://cases/42"});
  start();
  // The set-up's emission reached nobody; the link waits in the list.
  EXPECT_EQ(current(), std::vector<std::string>{"corvelle://cases/42"});
}

TEST_F(DeepLinkAppTest, AStartUpArgumentThatWasNotUnicodeTextIsNoLink) {
  using platform::ArgumentConversion;
  using platform::CommandLineArgument;
  struct StartCase {
    const char* name;
    std::vector<CommandLineArgument> command_line;
    std::vector<std::string> current;
  };
  // The layer's text of an argument that was not text (an unpaired surrogate
  // in UTF-16, bytes that are not UTF-8) has U+FFFD in its place, which the
  // URL parser would take into the path.
  const std::string replaced = "corvelle://cases/4\xEF\xBF\xBD";
  const std::vector<StartCase> cases = {
      {"a lossy link",
       {{"prog"}, {replaced, ArgumentConversion::lossy}},
       {"(none)"}},
      {"the same text converted exactly",
       {{"prog"}, {replaced, ArgumentConversion::exact}},
       {"corvelle://cases/4%EF%BF%BD"}},
      {"a lossy program path and an exact link",
       {{"C:\\cor\xEF\xBF\xBD\\corvelle.exe", ArgumentConversion::lossy}, {"corvelle://cases/42"}},
       {"corvelle://cases/42"}},
      {"a lossy second of two arguments",
       {{"prog"}, {"corvelle://cases/42"}, {replaced, ArgumentConversion::lossy}},
       {"(none)"}},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake->set_command_line_arguments(c.command_line);
    AppOptions options;
    options.services = {Service::deep_link};
    auto built = build(std::move(options));
    ASSERT_TRUE(built.ok()) << built.error().text();
    auto links = services::deep_link_state(built.value().context()).current_deep_links();
    std::vector<std::string> texts = links ? instance_testing::serialized(*links) : std::vector<std::string>{"(none)"};
    EXPECT_EQ(texts, c.current);
  }
}

class DeepLinkHandlerTest : public InstanceAppTest {
 protected:
  void start_with_main_window() {
    AppOptions options;
    options.setup = [](const framework::AppContext& app) {
      return instance_testing::build_window(app, "main");
    };
    start(std::move(options));
  }
  void handle(std::vector<std::string> links) {
    std::vector<ParsedUrl> urls;
    for (const auto& link : links) urls.push_back(parsed(link));
    on_loop([&] { handle_deep_links(context(), urls); });
  }
  void deliver(const std::string& payload) {
    on_loop([&] {
      handle_deep_link_event(context(), framework::Event{services::DEEP_LINK_EVENT, payload, 1});
    });
  }
};

TEST_F(DeepLinkHandlerTest, TheFirstAcceptedLinkIsLoadedAndTheWindowComesForward) {
  start_with_main_window();
  fake->set_window_flags(only_window(), /*minimized=*/true, std::nullopt);
  const std::size_t mark = fake->actions().size();
  handle({"https://corvelle.test/x", "mailto:a@b.example", "corvelle://cases/42?tab=1#n",
          "corvelle://settings"});
  EXPECT_EQ(navigations(), std::vector<std::string>{app_url("/cases/42?tab=1#n")});
  const std::string window = "window " + std::to_string(only_window()) + " ";
  const std::string web_view = "web_view " + std::to_string(only_web_view()) + " ";
  EXPECT_EQ(actions_since(mark),
            (std::vector<std::string>{web_view + "navigate " + app_url("/cases/42?tab=1#n"),
                                      window + "show", window + "unminimize", window + "focus"}));
  auto snapshot = fake->window(only_window());
  EXPECT_TRUE(snapshot->visible);
  EXPECT_FALSE(snapshot->minimized);
  EXPECT_TRUE(snapshot->focused);
  EXPECT_EQ(
      trace.starting_with("deep link"),
      std::vector<std::string>{"deep link: [\"https://corvelle.test/x\", \"mailto:a@b.example\", "
                               "\"corvelle://cases/42?tab=1#n\", \"corvelle://settings\"] -> " +
                               app_url("/cases/42?tab=1#n")});
}

TEST_F(DeepLinkHandlerTest, WhenNoLinkIsTakenNothingHappensButTheTraceLine) {
  start_with_main_window();
  const std::size_t mark = fake->actions().size();
  handle({"https://corvelle.test/x", "corvelles://cases/1"});
  handle({});
  EXPECT_TRUE(actions_since(mark).empty());
  EXPECT_EQ(trace.starting_with("deep link"),
            (std::vector<std::string>{
                "deep link ignored: [\"https://corvelle.test/x\", \"corvelles://cases/1\"]",
                "deep link ignored: []"}));
}

TEST_F(DeepLinkHandlerTest, WithoutAMainWindowNothingHappens) {
  start();
  const std::size_t mark = fake->actions().size();
  handle({"corvelle://cases/42"});
  EXPECT_TRUE(actions_since(mark).empty());
}

TEST_F(DeepLinkHandlerTest, AnUnreadablePayloadDropsTheWholeEventWithoutATraceLine) {
  start_with_main_window();
  const std::size_t mark = fake->actions().size();
  for (const char* payload : {R"({"a":"corvelle://cases/42"})", R"(["corvelle://cases/42",7])",
                              R"(["corvelle://cases/42","nope"])", R"(["corvelle://cases/42"],)"}) {
    deliver(payload);
  }
  EXPECT_TRUE(actions_since(mark).empty());
  EXPECT_TRUE(trace.starting_with("deep link").empty());
  deliver(R"( ["corvelle://cases/42"] )");
  EXPECT_EQ(navigations(), std::vector<std::string>{app_url("/cases/42")});
}

TEST_F(DeepLinkHandlerTest, AnEmittedLinkReachesTheSubscribedHandler) {
  AppOptions options;
  options.setup = [](const framework::AppContext& app) -> framework::FrameworkResult<void> {
    if (auto built = instance_testing::build_window(app, "main"); built.has_error()) return built;
    subscribe_to_deep_link_event(app);
    return Ok{};
  };
  start(std::move(options));
  on_loop([&] { services::take_deep_link_argument(context(), std::vector<std::string>{"prog", "corvelle:///cases/42"}); });
  EXPECT_EQ(navigations(), std::vector<std::string>{app_url("/cases/42")});
  EXPECT_TRUE(fake->window(only_window())->visible);
}

// The whole setup hook: a link on the start-up command line is loaded once,
// after the main window and the tray exist.
TEST_F(DeepLinkHandlerTest, AStartUpLinkIsLoadedOnceAfterTheMainWindowExists) {
  fake->set_command_line({"prog", "corvelle://cases/42"});
  AppOptions options;
  options.setup = setup_app;
  start(std::move(options));
  EXPECT_EQ(navigations(), std::vector<std::string>{app_url("/cases/42")});
  const auto actions = fake->actions();
  auto index_of = [&](const std::string& prefix) {
    for (std::size_t i = 0; i < actions.size(); ++i) {
      if (actions[i].starts_with(prefix)) return static_cast<std::ptrdiff_t>(i);
    }
    return std::ptrdiff_t{-1};
  };
  const auto web_view_created = index_of("web_view " + std::to_string(only_web_view()) + " create");
  const auto tray_created = index_of("tray ");
  const auto navigated = index_of("web_view " + std::to_string(only_web_view()) + " navigate");
  ASSERT_GE(web_view_created, 0);
  ASSERT_GE(tray_created, 0);
  EXPECT_GT(navigated, web_view_created);
  EXPECT_GT(navigated, tray_created);
  // A second launch's link later replaces the list and is loaded too.
  ASSERT_EQ(hand_over({"prog", "corvelle://settings"}), 1);
  EXPECT_EQ(navigations(), (std::vector<std::string>{app_url("/cases/42"), app_url("/settings")}));
}

TEST_F(DeepLinkHandlerTest, WithoutAStartUpLinkTheSetupHookLoadsNothing) {
  fake->set_command_line({"prog"});
  AppOptions options;
  options.setup = setup_app;
  start(std::move(options));
  EXPECT_TRUE(navigations().empty());
  EXPECT_TRUE(trace.starting_with("deep link").empty());
}

}  // namespace
}  // namespace corvelle::shell
