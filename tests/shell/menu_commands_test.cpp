// The menu-command handler on the fake platform: the command table compared
// byte for byte, the launch-at-login toggle with its repair paths, reload,
// quit, and the second-instance hook.
#include "shell/menu_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/menu.h"
#include "framework/runtime.h"
#include "instance_test_support.h"
#include "navigation/reachability_probe.h"
#include "shell/autostart_menu_item.h"
#include "shell/tray_menu.h"

namespace corvelle::shell {
namespace {

using instance_testing::app_url;
using instance_testing::AppOptions;
using instance_testing::APPROVAL_KEY;
using instance_testing::InstanceAppTest;
using instance_testing::parsed;
using instance_testing::PROGRAM_PATH;
using instance_testing::RUN_KEY;

// Chooses whether the setup hook builds the tray as well as the main window; Tray::without lets a
// test check the autostart toggle when no check item exists.
enum class Tray { with, without };

// Tests that depend on launch at login prepare the registry before start_shell, since each checks
// the mark right after start against what the registry held.
class MenuCommandTest : public InstanceAppTest {
 protected:
  // The main window (and the tray with its check item) as the setup hook
  // makes them.
  void start_shell(Tray tray = Tray::with) {
    AppOptions options;
    // The tray is captured by value, so the hook does not depend on this call's frame. If the
    // window fails, its error is returned and no tray is built.
    options.setup = [tray](const framework::AppContext& app) -> framework::FrameworkResult<void> {
      if (auto built = instance_testing::build_window(app, "main"); built.has_error()) return built;
      if (tray == Tray::with) return build_tray(app);
      return Ok{};
    };
    start(std::move(options));
  }

  // Runs the handler on the loop thread, as a real activation would. Capturing `id` by reference
  // is enough because on_loop waits until the loop is idle before returning.
  void command(std::string id) {
    on_loop([&] { handle_menu_command(context(), id); });
  }

  // Dereferences the tray's check item without a check, so only call this after
  // start_shell(Tray::with).
  bool check_mark() const { return fake->find_menu_item("tray-autostart")->checked; }
  // Nullopt when the "Corvelle" value is absent; the key itself may still exist.
  std::optional<platform::RegistryValue> run_value() const {
    return fake->registry_get(RUN_KEY, "Corvelle");
  }
  std::optional<platform::RegistryValue> approval_value() const {
    return fake->registry_get(APPROVAL_KEY, "Corvelle");
  }
  // Matches the fake's action lines. For a web view with id 7, a script line reads "web_view 7
  // script history.back()".
  std::string web_view_prefix() const {
    return "web_view " + std::to_string(only_web_view()) + " ";
  }
  std::string window_prefix() const { return "window " + std::to_string(only_window()) + " "; }
};

// Each page command must produce exactly one action: its script, run in the main window's web
// view.
TEST_F(MenuCommandTest, ThePageCommandsRunTheirScriptsInTheMainWindow) {
  start_shell();
  struct Case {
    const char* id;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"menu-back", "history.back()"},
      {"menu-forward", "history.forward()"},
      {"menu-lock", "window.dispatchEvent(new CustomEvent('cv:lock'))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // A fresh mark for each case, so actions_since sees only this command's lines.
    const std::size_t mark = fake->actions().size();
    command(c.id);
    EXPECT_EQ(actions_since(mark),
              std::vector<std::string>{web_view_prefix() + "script " + c.script});
  }
  // Each activation is traced as "menu: " plus its id, in order.
  EXPECT_EQ(trace.starting_with("menu: "),
            (std::vector<std::string>{"menu: menu-back", "menu: menu-forward", "menu: menu-lock"}));
}

TEST_F(MenuCommandTest, OpenShowsUnminimisesAndFocusesTheMainWindow) {
  start_shell();
  // Minimised first, so tray-open must also unminimise; the expected order is show, unminimise,
  // focus.
  fake->set_window_flags(only_window(), /*minimized=*/true, std::nullopt);
  const std::size_t mark = fake->actions().size();
  command("tray-open");
  EXPECT_EQ(actions_since(mark),
            (std::vector<std::string>{window_prefix() + "show", window_prefix() + "unminimize",
                                      window_prefix() + "focus"}));
}

// Every id differs from a real command by case, surrounding whitespace, a control character or a
// suffix. Any match would show as an action, a registry write, an ended loop or a set mark.
TEST_F(MenuCommandTest, IdsAreComparedAsWholeTextsByteForByte) {
  registry_with_launch_at_login(false);
  start_shell();
  const std::size_t mark = fake->actions().size();
  const auto registry_writes = fake->registry_writes().size();
  for (const char* id :
       {"Tray-Open", "tray-open ", " tray-open", "TRAY-QUIT", "tray-quit ", "tray-autostart ",
        "Tray-Autostart", "menu-back ", "Menu-Back", "menu-reload\n", "MENU-RELOAD", "menu-lock2",
        "menu-check-updates ", "menu-", "tray", "", "main-tray", "menu-forward\t"}) {
    command(id);
  }
  // The length constructor keeps the trailing NUL. A plain C string would stop at it and equal
  // "tray-quit", which would end the loop. With this id, 18 listed ids plus this one give the 19
  // trace lines checked below.
  std::string nul_id("tray-quit\0", 10);
  command(nul_id);
  EXPECT_TRUE(actions_since(mark).empty());
  // No registry writes and a clear mark show that no autostart toggle ran; a running loop shows
  // that no quit ran.
  EXPECT_EQ(fake->registry_writes().size(), registry_writes);
  EXPECT_TRUE(fake->loop_running());
  EXPECT_FALSE(check_mark());
  // Every activation is traced, whatever its id.
  EXPECT_EQ(trace.starting_with("menu: ").size(), 19u);
}

// start() with no setup hook builds no window, so commands that need the main window produce no
// action at all.
TEST_F(MenuCommandTest, WithoutAMainWindowThePageAndReloadCommandsDoNothing) {
  start();
  const std::size_t mark = fake->actions().size();
  for (const char* id : {"menu-back", "menu-forward", "menu-lock", "menu-reload", "tray-open"})
    command(id);
  EXPECT_TRUE(actions_since(mark).empty());
}

// The app host and its subdomains, over either scheme, are reloaded. Anything else, including a
// look-alike host ending in the same letters or the host with a trailing dot, is replaced by the
// site root.
TEST_F(MenuCommandTest, ReloadReloadsAnApplicationPageAndLoadsTheSiteRootOtherwise) {
  start_shell();
  struct Case {
    const char* name;
    std::string current;
    bool reloads;
  };
  const std::vector<Case> cases = {
      {"an app page", app_url("/cases/42?tab=1"), true},
      {"the start page", app_url("/desktop"), true},
      {"a subdomain page", "https://files." + std::string(APP_HOST) + "/x", true},
      {"the app host over http", "http://" + std::string(APP_HOST) + "/cases", true},
      {"the offline page", navigation::offline_url_text(), false},
      {"about:blank", "about:blank", false},
      {"an outside page", "https://example.com/", false},
      {"a host that only ends in the app host's letters",
       "https://evil" + std::string(APP_HOST) + "/", false},
      {"the app host with a trailing dot", app_url("./"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moves the page to c.current first; the result is ignored, and the mark is taken afterwards
    // so the navigation's own action is excluded.
    on_loop([&] {
      (void)framework::navigate_window(*framework::find_web_window(context(), "main"),
                                       parsed(c.current));
    });
    const std::size_t mark = fake->actions().size();
    // The reload counter is checked together with the action line, so the handler must really
    // reload rather than navigate to the same URL.
    const int reloads = fake->web_view(only_web_view())->reloads;
    command("menu-reload");
    if (c.reloads) {
      EXPECT_EQ(fake->web_view(only_web_view())->reloads, reloads + 1);
      EXPECT_EQ(actions_since(mark), std::vector<std::string>{web_view_prefix() + "reload"});
    } else {
      // The site root, not the start page.
      EXPECT_EQ(actions_since(mark),
                std::vector<std::string>{web_view_prefix() + "navigate " + app_url("/")});
    }
  }
}

TEST_F(MenuCommandTest, QuitEndsTheLoopWithCodeZeroAndRunsTheExitWork) {
  start_shell();
  // The single-instance service holds one mutex while running; after quit, both it and the message
  // windows must be gone.
  ASSERT_EQ(fake->held_mutexes().size(), 1u);
  command("tray-quit");
  EXPECT_EQ(join_loop(), 0);
  EXPECT_TRUE(fake->loop_ended());
  EXPECT_EQ(fake->loop_exit_code(), 0);
  // The single-instance service's exit work ran.
  EXPECT_TRUE(fake->held_mutexes().empty());
  EXPECT_TRUE(fake->message_windows().empty());
}

// "tray-quit" when the event loop has already ended: the clean-up, then the
// process ends at once with code 0.
void quit_after_the_loop_ended() {
  // Uses its own fake and no services, because it runs inside the death test's child process, not
  // in a fixture.
  auto fake = std::make_shared<platform::fake::FakePlatform>();
  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  auto app = framework::build_app_with_settings(std::move(builder), {}, nullptr, fake);
  if (!app.ok()) return;
  framework::App built = std::move(app).value();
  // The loop runs on another thread, and request_exit(3) ends it with code 3. The printed line
  // proves the loop had ended before the command is sent.
  std::thread loop([&] { (void)built.run_return({}); });
  fake->wait_until_running();
  (void)fake->request_exit(3);
  loop.join();
  std::fprintf(stderr, "loop ended with %d\n", fake->loop_exit_code().value_or(-1));
  // The expected output has the fake's exit_process(0) line straight after, and no "tray-quit
  // returned", so this call must end the process with code 0 rather than return.
  handle_menu_command(built.context(), "tray-quit");
  std::fprintf(stderr, "tray-quit returned\n");
}

TEST(MenuCommandDeathTest, QuitWithTheLoopGoneCleansUpAndEndsWithCodeZero) {
  // Threads exist in the parent, so the threadsafe style re-runs the test binary for the child
  // instead of forking mid-run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The `$` anchor rejects any line after exit_process. Exit code 0 differs from the loop's 3, so
  // the exit comes from the quit path.
  EXPECT_EXIT(quit_after_the_loop_ended(), ::testing::ExitedWithCode(0),
              "loop ended with 3\nfake platform: exit_process\\(0\\)\n$");
}

// Setting the mark writes the Run value as the program path plus a trailing space, and the
// approval value as the enabled bytes. Exactly one "autostart: enabled" line is traced.
TEST_F(MenuCommandTest, SettingTheMarkEnablesLaunchAtLoginAndKeepsTheMark) {
  registry_with_launch_at_login(false);
  start_shell();
  ASSERT_FALSE(check_mark());
  ASSERT_TRUE(fake->activate_menu_item("tray-autostart"));
  fake->wait_until_idle();
  EXPECT_TRUE(check_mark());
  EXPECT_EQ(run_value(), (platform::RegistryValue{platform::RegistryValueType::sz,
                                                  platform::reg_sz_data(PROGRAM_PATH + " ")}));
  EXPECT_EQ(approval_value(),
            (platform::RegistryValue{
                platform::RegistryValueType::binary,
                std::vector<std::uint8_t>(services::STARTUP_APPROVED_ENABLED.begin(),
                                          services::STARTUP_APPROVED_ENABLED.end())}));
  EXPECT_EQ(trace.starting_with("autostart"), std::vector<std::string>{"autostart: enabled"});
}

// A binary approval value is stored before start. Disabling removes only the Run value and leaves
// this approval byte for byte as it was.
TEST_F(MenuCommandTest, ClearingTheMarkDisablesLaunchAtLoginAndLeavesTheApproval) {
  registry_with_launch_at_login(true);
  const platform::RegistryValue approval{platform::RegistryValueType::binary,
                                         {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  fake->registry_set(APPROVAL_KEY, "Corvelle", approval);
  start_shell();
  ASSERT_TRUE(check_mark());
  ASSERT_TRUE(fake->activate_menu_item("tray-autostart"));
  fake->wait_until_idle();
  EXPECT_FALSE(check_mark());
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_EQ(approval_value(), approval);
  EXPECT_EQ(trace.starting_with("autostart"), std::vector<std::string>{"autostart: disabled"});
}

// Removing and recreating the key drops its values while the mark still shows set. Clearing then
// fails because the value is missing, the trace ends with "(os error 2)", and the mark follows the
// registry to clear.
TEST_F(MenuCommandTest, ClearingWhenTheRunValueWasRemovedOutsideRepairsTheMarkToClear) {
  registry_with_launch_at_login(true);
  start_shell();
  ASSERT_TRUE(check_mark());
  // Another tool removed the value (the key stays).
  fake->registry_remove_key(RUN_KEY);
  fake->registry_create_key(RUN_KEY);
  ASSERT_TRUE(fake->activate_menu_item("tray-autostart"));
  fake->wait_until_idle();
  EXPECT_FALSE(check_mark());
  const auto lines = trace.starting_with("autostart");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("autostart: failed to change: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("(os error 2)")) << lines[0];
}

// Opening the Run key to set a value fails with access denied. The mark the click set goes back to
// clear, and the trace line is the prefix plus that OS error's text.
TEST_F(MenuCommandTest, SettingWhenTheRunKeyCannotBeWrittenPutsTheMarkBack) {
  registry_with_launch_at_login(false);
  fake->registry_fail_open(RUN_KEY, platform::RegistryAccess::set_value,
                           platform::OS_ERROR_ACCESS_DENIED);
  start_shell();
  ASSERT_FALSE(check_mark());
  ASSERT_TRUE(fake->activate_menu_item("tray-autostart"));
  fake->wait_until_idle();
  // Back to what the registry says: no Run value, so clear.
  EXPECT_FALSE(check_mark());
  EXPECT_EQ(run_value(), std::nullopt);
  const auto lines = trace.starting_with("autostart");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "autostart: failed to change: " +
                          platform::os_error(platform::OS_ERROR_ACCESS_DENIED).text());
}

// The same failure when enabled: the mark returns to set and the Run value stays.
TEST_F(MenuCommandTest, AFailedChangeShowsTheRealStateEvenWhenItIsOn) {
  // Enabled, and the Run key cannot be opened for writing: clearing fails,
  // and the mark goes back to set.
  registry_with_launch_at_login(true);
  fake->registry_fail_open(RUN_KEY, platform::RegistryAccess::set_value,
                           platform::OS_ERROR_ACCESS_DENIED);
  start_shell();
  ASSERT_TRUE(check_mark());
  ASSERT_TRUE(fake->activate_menu_item("tray-autostart"));
  fake->wait_until_idle();
  EXPECT_TRUE(check_mark());
  EXPECT_TRUE(run_value().has_value());
}

// With no check item, the handler changes nothing: no registry write and no autostart trace.
TEST_F(MenuCommandTest, WithoutTheCheckItemTheToggleDoesNothing) {
  registry_with_launch_at_login(false);
  start_shell(Tray::without);
  const auto writes = fake->registry_writes().size();
  command("tray-autostart");
  EXPECT_EQ(fake->registry_writes().size(), writes);
  EXPECT_TRUE(trace.starting_with("autostart").empty());
}

TEST_F(MenuCommandTest, TheUpdateCheckCommandStartsAUserCheckAndReturnsAtOnce) {
  // An endpoint on a loopback port that refuses at once: the check fails,
  // and as the user asked for it, the failure is shown.
  nlohmann::json updater_settings = updater_plugin_settings();
  // Port 1 on loopback is expected to refuse at once, so the check fails quickly.
  updater_settings["endpoints"] = nlohmann::json::array({"https://127.0.0.1:1/latest.json"});
  AppOptions options;
  // All five services are needed: the dialog service shows the failure, and the updater runs the
  // check.
  options.services = {instance_testing::Service::single_instance,
                      instance_testing::Service::autostart, instance_testing::Service::deep_link,
                      instance_testing::Service::dialog, instance_testing::Service::updater};
  // These settings replace the configuration's, so the deep-link settings are given again
  // alongside the updater's.
  options.plugin_settings = std::map<std::string, nlohmann::json>{
      {"deep-link", deep_link_plugin_settings()}, {"updater", updater_settings}};
  options.setup = [](const framework::AppContext& app) {
    return instance_testing::build_window(app, "main");
  };
  start(std::move(options));
  const std::size_t mark = fake->actions().size();
  // The failure dialog stays open until answered: a handler that waited for
  // the check would never return here.
  command("menu-check-updates");
  // The handler itself asked nothing of the window or the tray.
  for (const std::string& line : actions_since(mark)) {
    EXPECT_FALSE(line.starts_with("window") || line.starts_with("web_view") ||
                 line.starts_with("tray"))
        << line;
  }
  // The dialog appears after the handler has returned, so its failure path ran asynchronously.
  fake->wait_for_dialogs(1);
  const auto dialogs = fake->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_TRUE(dialogs[0].config.content.starts_with("Could not check for updates.\n\n"))
      << dialogs[0].config.content;
  EXPECT_EQ(trace.starting_with("menu: "), std::vector<std::string>{"menu: menu-check-updates"});
  // Answering lets the check finish. Waiting for the async runtime to go idle keeps its task from
  // outliving the test before TearDown ends the loop.
  fake->answer_dialog(0, platform::DIALOG_ID_OK);
  auto* runtime = framework::existing_async_runtime(context());
  ASSERT_NE(runtime, nullptr);
  runtime->wait_until_idle();
}

// The second-instance hook with the real services: the window comes
// forward, and a deep link among the arguments is loaded.
class SecondInstanceTest : public MenuCommandTest {};

TEST_F(SecondInstanceTest, ASecondLaunchWithALinkShowsTheWindowAndLoadsThePage) {
  start_shell();
  // Subscribes the shell to deep-link events on the loop thread before any hand-over arrives.
  on_loop([&] { subscribe_to_deep_link_event(context()); });
  ASSERT_FALSE(fake->window(only_window())->visible);
  ASSERT_EQ(hand_over({PROGRAM_PATH, "corvelle://cases/42"}), 1);
  EXPECT_EQ(navigations(), std::vector<std::string>{app_url("/cases/42")});
  auto window = fake->window(only_window());
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
  EXPECT_EQ(trace.starting_with("second instance"),
            std::vector<std::string>{"second instance: [\"" + PROGRAM_PATH +
                                     "\", \"corvelle://cases/42\"]"});
  // The deep-link state keeps the link as it was given, not the page URL it became.
  auto current = services::deep_link_state(context()).current_deep_links();
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(instance_testing::serialized(*current),
            std::vector<std::string>{"corvelle://cases/42"});
}

// Each case must bring the window forward without loading a page.
TEST_F(SecondInstanceTest, WithoutALinkTheWindowOnlyComesForward) {
  start_shell();
  on_loop([&] { subscribe_to_deep_link_event(context()); });
  // Hidden by a close request, and minimised.
  EXPECT_TRUE(fake->request_window_close(only_window()));
  fake->set_window_flags(only_window(), /*minimized=*/true, std::nullopt);
  ASSERT_FALSE(fake->window(only_window())->visible);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"no argument", {PROGRAM_PATH}},
      {"two arguments", {PROGRAM_PATH, "corvelle://cases/42", "corvelle://cases/43"}},
      {"not a URL", {PROGRAM_PATH, "--flag"}},
      {"another scheme", {PROGRAM_PATH, "https://example.com/"}},
      {"a link with | arrives as two arguments", {PROGRAM_PATH, "corvelle://cases/42?a=1|2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Hidden again before each case, so every hand-over must show the window anew.
    ASSERT_TRUE(fake->request_window_close(only_window()));
    ASSERT_EQ(hand_over(c.args), 1);
    auto window = fake->window(only_window());
    EXPECT_TRUE(window->visible);
    EXPECT_FALSE(window->minimized);
    EXPECT_TRUE(window->focused);
  }
  // None of the argument sets yields a navigation: two links, a flag, another scheme, or a link
  // split at its `|`.
  EXPECT_TRUE(navigations().empty());
  EXPECT_EQ(trace.starting_with("second instance").size(), cases.size());
}

// An argument that the second launch's system gave only with loss arrives
// with a byte that is not UTF-8 where its text has U+FFFD: it is no link, as
// it would not be at start-up; the same text given exactly is one.
TEST_F(SecondInstanceTest, AnArgumentConvertedWithLossIsNoLinkAsAtStartUp) {
  start_shell();
  on_loop([&] { subscribe_to_deep_link_event(context()); });
  // Builds the raw NUL-terminated message with `|` between fields, bypassing
  // encode_second_instance_message so a byte that is not UTF-8 reaches the service unchanged.
  const auto deliver = [&](std::string text) {
    text.push_back('\0');
    auto answer = fake->deliver_copy_data(instance_testing::NAMES.window_class, instance_testing::NAMES.window_title,
                                          services::SECOND_INSTANCE_DATA_ID,
                                          std::vector<std::uint8_t>(text.begin(), text.end()));
    fake->wait_until_idle();
    return answer;
  };
  ASSERT_TRUE(fake->request_window_close(only_window()));
  // 0xFF is not valid UTF-8. The trace shows it as U+FFFD (bytes EF BF BD), and no page loads.
  ASSERT_EQ(deliver("/w|" + PROGRAM_PATH + "|corvelle://cases/4\xFF"), 1);
  EXPECT_TRUE(fake->window(only_window())->visible);
  EXPECT_TRUE(navigations().empty());
  EXPECT_EQ(trace.starting_with("second instance"),
            std::vector<std::string>{"second instance: [\"" + PROGRAM_PATH + "\", \"corvelle://cases/4\xef\xbf\xbd\"]"});

  // The same text sent as real U+FFFD is a link, and its path is percent-encoded:
  // /cases/4%EF%BF%BD.
  ASSERT_EQ(deliver("/w|" + PROGRAM_PATH + "|corvelle://cases/4\xef\xbf\xbd"), 1);
  EXPECT_EQ(navigations(), std::vector<std::string>{app_url("/cases/4%EF%BF%BD")});
}

}  // namespace
}  // namespace corvelle::shell
