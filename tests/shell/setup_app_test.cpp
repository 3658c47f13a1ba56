// The setup hook on the fake platform with the real built-in configuration:
// the main window with its start URL, script and hooks, the tray after it,
// and the failures of each step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/fatal.h"
#include "framework/runtime.h"
#include "navigation/url_policy.h"
#include "shell/autostart_menu_item.h"
#include "shell/main_window.h"
#include "shell/setup_hook.h"
#include "shell/shell_init_script.h"
#include "shell_test_support.h"

namespace corvelle::shell {
namespace {

using shell_testing::ShellAppTest;

// Base of every application URL the tests expect, so an expected start page reads as APP plus a
// path, such as APP + "/desktop".
const std::string APP = "https://" + std::string(APP_HOST);

// Tests that start the app with no hook, through start({}), call setup_app themselves inside
// on_loop and keep its return here, so it can be checked once the loop has run the call.
class SetupAppTest : public ShellAppTest {
 protected:
  // The setup hook's result, when a test runs it itself.
  std::optional<framework::FrameworkResult<void>> result;
};

// Launch at login is switched on in the registry before the app starts, so the tray's check item
// at the end of this test must come up checked.
TEST_F(SetupAppTest, CreatesTheMainWindowThenTheTray) {
  registry_with_launch_at_login(true);
  start(setup_app);

  auto window = framework::find_web_window(context(), MAIN_WINDOW_LABEL);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(framework::window_labels(context()), std::vector<std::string>{"main"});
  auto web_view = fake->web_view(only_web_view());
  EXPECT_EQ(web_view->options.start_url, APP + "/desktop");
  EXPECT_EQ(navigation::start_url_text(), APP + "/desktop");

  // The window comes first, then the tray.
  const std::string web_view_created = "web_view " + std::to_string(only_web_view()) + " create";
  // Exactly one create action for the web view, so the position lookup below cannot land on some
  // other creation.
  ASSERT_EQ(actions_starting_with(web_view_created).size(), 1u);
  const auto actions = fake->actions();
  // Returns the index of the first action that begins with the prefix (rfind at position 0 is a
  // prefix test), or actions.size() when none does; a missing action therefore sorts after every
  // recorded one, which is why the tray's position is also checked against the size.
  auto position = [&](const std::string& prefix) {
    for (std::size_t i = 0; i < actions.size(); ++i) {
      if (actions[i].rfind(prefix, 0) == 0) return i;
    }
    return actions.size();
  };
  const std::string tray_created =
      "tray " + std::to_string(fake->tray_ids().at(0)) + " create main-tray";
  // The expected order is web view, then the tray's open item, then the tray itself, which is
  // built from its menu items.
  EXPECT_LT(position(web_view_created), position("menu_item create tray-open"));
  EXPECT_LT(position("menu_item create tray-open"), position(tray_created));
  EXPECT_LT(position(tray_created), actions.size());

  // The tray reads launch at login as it is.
  EXPECT_TRUE(fake->find_menu_item("tray-autostart")->checked);
  // The autostart check item is registered only once the tray exists; the failure tests below
  // expect it to be absent.
  EXPECT_NE(find_autostart_menu_item(context()), nullptr);
}

TEST_F(SetupAppTest, StartsThePeriodicUpdateTaskOnTheSharedRuntime) {
  // With no hook, the app is built but nothing of the shell runs yet, so the state before and
  // after setup_app can be compared.
  start({});
  // No runtime exists before the hook runs.
  EXPECT_EQ(framework::existing_async_runtime(context()), nullptr);
  on_loop([&] { result = setup_app(context()); });
  ASSERT_TRUE(result->ok()) << result->error().text();
  framework::AsyncRuntime* runtime = framework::existing_async_runtime(context());
  ASSERT_NE(runtime, nullptr);
  // Lets the detached update task run until it first waits, so its deadline is on the fake clock
  // before the clock is read.
  runtime->wait_until_idle();
  // The detached task waits for its first check: 8 s from now (virtual time).
  EXPECT_EQ(fake->fake_clock().pending_deadlines(),
            std::vector<platform::Instant>{platform::Instant{std::chrono::seconds(8)}});
}

// The expected script is filled with the same arguments the shell uses, with the flag true for
// main frame only.
TEST_F(SetupAppTest, TheWindowsOwnScriptIsTheFilledShellScriptMarkedMainFrameOnly) {
  start(setup_app);
  const auto scripts = fake->web_view(only_web_view())->options.init_scripts;
  ASSERT_FALSE(scripts.empty());
  const platform::InitScript expected{
      fill_shell_init_script(PRODUCT_VERSION, APP_HOST, navigation::APP_PATH_PREFIXES, START_PATH),
      true};
  // The window's own scripts run after the bridge's and the services'.
  EXPECT_EQ(scripts.back(), expected);
  // The count of 1 shows the script is not registered twice, for example once by the window and
  // once by a service.
  EXPECT_EQ(std::count(scripts.begin(), scripts.end(), expected), 1);
  // The context hands out the same filled source, so the other places that need the script see the
  // text this window got.
  EXPECT_EQ(shell_init_script_for(context()), expected.source);
}

// Every option checked here comes from the "main" entry of the built-in configuration, or is a
// fixed choice for this window.
TEST_F(SetupAppTest, TheWindowHasTheMainWindowSettings) {
  start(setup_app);
  const WindowSettings* settings = find_window_settings(context().config().app_settings, "main");
  ASSERT_NE(settings, nullptr);
  auto window = fake->window(only_window());
  EXPECT_EQ(window->options.title, settings->title);
  EXPECT_EQ(window->options.inner_size, (platform::LogicalSize{settings->width, settings->height}));
  EXPECT_TRUE(window->options.icon.has_value());
  auto web_view = fake->web_view(only_web_view());
  EXPECT_FALSE(web_view->options.zoom_hotkeys_enabled);
  EXPECT_TRUE(web_view->options.general_autofill_enabled);
  EXPECT_FALSE(web_view->options.external_drop);
}

// Two decoys surround the real entry: one labelled "Main" at the front, which a byte-for-byte
// match skips, and a second "main" with another title appended at the end. The window must take
// the title of the first "main".
TEST_F(SetupAppTest, TheFirstOfTwoMainEntriesIsUsed) {
  BuiltInContext context = shell_testing::built_in_context();
  ASSERT_NE(find_window_settings(context.app_settings, "main"), nullptr);
  WindowSettings second = *find_window_settings(context.app_settings, "main");
  second.title = "second entry";
  second.width = 123;
  context.app_settings.windows.push_back(second);
  WindowSettings other = second;
  other.label = "Main";
  other.title = "other label";
  context.app_settings.windows.insert(context.app_settings.windows.begin(), other);
  const std::string first_title = find_window_settings(context.app_settings, "main")->title;
  // Guards the test itself: if the lookup had found the appended copy, the final check could not
  // tell the two entries apart.
  ASSERT_NE(first_title, "second entry");

  start(setup_app, std::move(context));
  EXPECT_EQ(fake->window(only_window())->options.title, first_title);
}

TEST_F(SetupAppTest, TheHooksOfTheNavigationPolicyAreAttached) {
  start(setup_app);
  const auto web_view = only_web_view();
  // Navigation hook: a mail link goes outside and the web view stays.
  EXPECT_EQ(fake->navigation_starting(web_view, "mailto:help@example.com"),
            platform::NavigationDecision::cancel);
  // A link in the application's own scheme is cancelled too, and opened_urls below shows it is not
  // handed to the outside opener.
  EXPECT_EQ(fake->navigation_starting(web_view, "corvelle://cases/42"),
            platform::NavigationDecision::cancel);
  // A blank page stays in the web view.
  EXPECT_EQ(fake->navigation_starting(web_view, "about:blank"),
            platform::NavigationDecision::proceed);
  // New-window hook: never a second window; an outside page goes outside.
  EXPECT_EQ(fake->new_window_request(web_view, "https://example.com/docs"),
            platform::NewWindowResponse::deny);
  // The outside openings are checked only after the loop has gone idle.
  fake->wait_until_idle();
  EXPECT_EQ(fake->opened_urls(),
            (std::vector<std::string>{"mailto:help@example.com", "https://example.com/docs"}));
  // Denying the new-window request leaves no engine reference behind and no second window.
  EXPECT_EQ(fake->live_engine_references(), 0);
  EXPECT_EQ(fake->window_ids().size(), 1u);
  // Page-load hook: a page of the application host outside the in-app paths
  // is replaced by the start page.
  const auto before = fake->web_view(web_view)->navigations.size();
  // Simulates the load of a marketing page; the hook must add exactly one navigation, to the start
  // page.
  fake->content_loading(web_view, APP + "/pricing");
  fake->wait_until_idle();
  const auto navigations = fake->web_view(web_view)->navigations;
  ASSERT_EQ(navigations.size(), before + 1);
  EXPECT_EQ(navigations.back(), APP + "/desktop");
}

TEST_F(SetupAppTest, AWindowThatCannotBeCreatedEndsTheHookBeforeTheTray) {
  // No web-view runtime: the framework shows its dialog (answered here) and
  // the window is not created.
  fake->set_web_view_runtime(std::nullopt);
  // The OK answer is queued before start so the framework's dialog about the missing runtime is
  // answered when it is shown.
  fake->queue_dialog_answer(platform::DIALOG_ID_OK);
  start({});
  on_loop([&] { result = setup_app(context()); });
  ASSERT_TRUE(result->has_error());
  EXPECT_EQ(result->error().kind, framework::ErrorKind::web_view_runtime_not_found);
  // Nothing after the failed window was built: no window, no tray, no tray menu items and no
  // autostart item.
  EXPECT_TRUE(fake->window_ids().empty());
  EXPECT_TRUE(fake->tray_ids().empty());
  EXPECT_TRUE(actions_starting_with("menu_item create").empty());
  EXPECT_EQ(find_autostart_menu_item(context()), nullptr);
}

TEST_F(SetupAppTest, AFailedTrayLeavesTheMainWindowAndEndsTheHookWithItsError) {
  start({});
  // The tray step fails with access denied after the window has already been built.
  fake->fail_tray_creation(platform::os_error(platform::OS_ERROR_ACCESS_DENIED));
  on_loop([&] { result = setup_app(context()); });
  ASSERT_TRUE(result->has_error());
  // The error text is "tray icon error: " followed by the system's message and its code.
  EXPECT_EQ(result->error().text(), "tray icon error: Access is denied. (os error 5)");
  EXPECT_TRUE(framework::find_web_window(context(), "main").has_value());
  // The window stays but the autostart item is not registered, since the tray that holds it was
  // never built.
  EXPECT_EQ(find_autostart_menu_item(context()), nullptr);
}

TEST(SetupAppDeathTest, AFailedTrayStopsTheProgramWithTheSetupFailure) {
  // The child builds and runs a full app. Exit code 3 marks a failed build and 4 a run that
  // returned; only 101 with the setup failure on stderr passes. The expected text is a regular
  // expression, hence the escaped dot and parentheses.
  EXPECT_EXIT(
      {
        auto fake = std::make_shared<platform::fake::FakePlatform>();
        fake->set_executable_path(std::filesystem::path("/opt/c"));
        fake->fail_tray_creation(platform::os_error(platform::OS_ERROR_ACCESS_DENIED));
        framework::AppBuilder builder = framework::AppBuilder::with_defaults();
        builder.register_plugin("autostart", std::make_shared<services::LaunchAtLoginService>());
        builder.set_setup_hook(setup_app);
        auto app =
            framework::build_app(std::move(builder), shell_testing::built_in_context(), fake);
        if (app.has_error()) std::_Exit(3);
        (void)app.value().run_return({});
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(101),
      "Failed to setup app: error encountered during setup hook: tray icon error: Access is "
      "denied\\. \\(os error 5\\)");
}

TEST(SetupAppDeathTest, AConfigurationWithoutAMainWindowIsFatal) {
  // Every entry is relabelled, so there is no "main" entry; create_main_window is then called
  // directly and must end the program with code 101 and the message.
  EXPECT_EXIT(
      {
        auto fake = std::make_shared<platform::fake::FakePlatform>();
        fake->set_executable_path(std::filesystem::path("/opt/c"));
        BuiltInContext context = shell_testing::built_in_context();
        for (WindowSettings& window : context.app_settings.windows) window.label = "not-main";
        framework::AppBuilder builder = framework::AppBuilder::with_defaults();
        builder.register_plugin("autostart", std::make_shared<services::LaunchAtLoginService>());
        auto app = framework::build_app(std::move(builder), std::move(context), fake);
        if (app.has_error()) std::_Exit(3);
        (void)create_main_window(app.value().context());
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(101),
      "the built-in configuration must describe the \"main\" window");
}

}  // namespace
}  // namespace corvelle::shell
