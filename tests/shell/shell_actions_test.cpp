// The shell actions and the window and tray hooks on the fake platform.
#include "shell/shell_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/menu.h"
#include "shell/autostart_menu_item.h"
#include "shell_test_support.h"

namespace corvelle::shell {
namespace {

using platform::MouseButton;
using platform::MouseButtonState;
using platform::TrayPointerEvent;
using platform::TrayPointerKind;
using shell_testing::ShellAppTest;

// The label is captured by value, so the hook still holds it when start runs it.
framework::SetupHook window_labelled(std::string label) {
  return [label](const framework::AppContext& app) {
    return shell_testing::build_plain_window(app, label);
  };
}

// A main window and a tray icon (shown until the test says otherwise).
framework::FrameworkResult<void> main_window_and_tray(const framework::AppContext& app) {
  // Stops at the first failure: a window that cannot be built means no tray is attempted.
  if (auto built = shell_testing::build_plain_window(app, "main"); built.has_error()) return built;
  auto tray = framework::build_tray_icon(app, framework::TrayIconBuilder("main-tray"));
  // The tray's error is turned into the hook's result type.
  if (tray.has_error()) return make_error(std::move(tray).error());
  return Ok{};
}

class ShellActionsTest : public ShellAppTest {
 protected:
  // Prefix of every action recorded for the single window, for example "window 1 show" when its id
  // is 1.
  std::string window_prefix() const { return "window " + std::to_string(only_window()) + " "; }
};

// The window starts hidden and minimised, so each of the three requests changes something and all
// three can be seen in the result.
TEST_F(ShellActionsTest, ShowMainWindowShowsUnminimisesAndFocusesInThisOrder) {
  start(window_labelled("main"));
  const auto window = only_window();
  fake->set_window_flags(window, /*minimized=*/true, std::nullopt);
  ASSERT_FALSE(fake->window(window)->visible);

  const auto mark = fake->actions().size();
  on_loop([&] { show_main_window(context()); });
  auto snapshot = fake->window(window);
  EXPECT_TRUE(snapshot->visible);
  EXPECT_FALSE(snapshot->minimized);
  EXPECT_TRUE(snapshot->focused);
  const std::vector<std::string> three = {window_prefix() + "show", window_prefix() + "unminimize",
                                          window_prefix() + "focus"};
  EXPECT_EQ(actions_since(mark), three);

  // A window that is already shown gets all three requests again.
  const auto second = fake->actions().size();
  on_loop([&] { show_main_window(context()); });
  EXPECT_EQ(actions_since(second), three);
}

TEST_F(ShellActionsTest, AFailedRequestDoesNotStopTheNextOnes) {
  start(window_labelled("main"));
  // Both requests fail on the fake; each is still recorded with " (failed)", and focus is still
  // asked for afterwards.
  fake->fail_window_operation("show", platform::os_error(platform::OS_ERROR_INVALID_WINDOW_HANDLE));
  fake->fail_window_operation("unminimize",
                              platform::os_error(platform::OS_ERROR_INVALID_WINDOW_HANDLE));
  const auto mark = fake->actions().size();
  on_loop([&] { show_main_window(context()); });
  EXPECT_EQ(actions_since(mark), (std::vector<std::string>{window_prefix() + "show (failed)",
                                                           window_prefix() + "unminimize (failed)",
                                                           window_prefix() + "focus"}));
  EXPECT_TRUE(fake->window(only_window())->focused);
}

TEST_F(ShellActionsTest, RunScriptRunsTheTextInTheMainWebView) {
  start(window_labelled("main"));
  const std::string script = "window.dispatchEvent(new CustomEvent('cv:lock'))";
  on_loop([&] {
    // The caller's string is overwritten as soon as the call returns; the web view must still have
    // run the original text.
    std::string borrowed = script;
    run_script_in_main_window(context(), borrowed);
    borrowed.assign("overwritten after the call");
  });
  EXPECT_EQ(fake->web_view(only_web_view())->scripts, std::vector<std::string>{script});
}

TEST_F(ShellActionsTest, WithoutAMainWindowTheActionsDoNothing) {
  // Only a window of another label: "main" is matched byte for byte.
  start(window_labelled("Main"));
  const auto before = fake->actions().size();
  on_loop([&] {
    show_main_window(context());
    run_script_in_main_window(context(), "history.back()");
  });
  // No action at all, not even a failed one: without an exact "main" label the actions have no
  // window to act on.
  EXPECT_EQ(fake->actions().size(), before);
  EXPECT_TRUE(fake->web_view(only_web_view())->scripts.empty());
  EXPECT_FALSE(fake->window(only_window())->visible);
}

TEST_F(ShellActionsTest, AutostartEnabledAnswersFromTheRegistryAndFalseOnErrors) {
  start({});  // no window at all: the registry still answers
  EXPECT_FALSE(autostart_enabled(context())) << "the Run key is missing";
  registry_with_launch_at_login(false);
  EXPECT_FALSE(autostart_enabled(context()));
  registry_with_launch_at_login(true);
  EXPECT_TRUE(autostart_enabled(context()));
  // Access denied on opening the Run key for reading counts as off rather than as an error.
  fake->registry_fail_open(shell_testing::RUN_KEY, platform::RegistryAccess::read,
                           platform::OS_ERROR_ACCESS_DENIED);
  EXPECT_FALSE(autostart_enabled(context()));
}

TEST_F(ShellActionsTest, ClosingTheWindowHidesItAndKeepsItAlive) {
  // With a tray present, a close request is turned into a hide: the window and its web view
  // survive and stay findable by label.
  start(main_window_and_tray);
  const auto window = only_window();
  on_loop([&] { show_main_window(context()); });
  ASSERT_TRUE(fake->window(window)->visible);

  EXPECT_TRUE(fake->request_window_close(window));
  fake->wait_until_idle();
  auto snapshot = fake->window(window);
  EXPECT_FALSE(snapshot->visible);
  EXPECT_FALSE(snapshot->destroyed);
  EXPECT_FALSE(fake->web_view(only_web_view())->destroyed);
  EXPECT_TRUE(framework::find_web_window(context(), "main").has_value());

  // Closing it while minimised hides it too; showing it later unminimises it.
  on_loop([&] { show_main_window(context()); });
  // Minimised and then closed, the window is still hidden; show_main_window later restores it from
  // both states.
  fake->set_window_flags(window, /*minimized=*/true, std::nullopt);
  EXPECT_TRUE(fake->request_window_close(window));
  fake->wait_until_idle();
  EXPECT_FALSE(fake->window(window)->visible);
  on_loop([&] { show_main_window(context()); });
  snapshot = fake->window(window);
  EXPECT_TRUE(snapshot->visible);
  EXPECT_FALSE(snapshot->minimized);
}

TEST_F(ShellActionsTest, EveryWindowsCloseRequestIsTurnedIntoAHide) {
  // A second window is built after the main window and the tray, to check the close rule is not
  // limited to "main".
  start([](const framework::AppContext& app) -> framework::FrameworkResult<void> {
    if (auto built = main_window_and_tray(app); built.has_error()) return built;
    return shell_testing::build_plain_window(app, "second");
  });
  const std::vector<std::string> labels = {"main", "second"};
  ASSERT_EQ(fake->window_ids().size(), labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto window = fake->window_ids()[i];
    // Each window is shown first, so the hide that follows its close request can be observed.
    on_loop([&] { (void)framework::show_window(*framework::find_web_window(context(), labels[i])); });
    EXPECT_TRUE(fake->request_window_close(window));
    fake->wait_until_idle();
    EXPECT_FALSE(fake->window(window)->destroyed);
    EXPECT_FALSE(fake->window(window)->visible);
  }
  // Both labels are still registered after both close requests.
  EXPECT_EQ(framework::window_labels(context()), (std::vector<std::string>{"main", "second"}));
}

// Without a notification area that shows the icon, a hidden window could
// only come back through a second launch: a close minimises it instead.
class CloseWithoutTrayTest : public ShellActionsTest {
 protected:
  // Shared check: a close request leaves the window visible and adds only a minimize action, and
  // show_main_window then unminimises it.
  void close_minimises_and_show_brings_it_back() {
    const auto window = only_window();
    on_loop([&] { show_main_window(context()); });
    const auto mark = fake->actions().size();
    EXPECT_TRUE(fake->request_window_close(window));
    fake->wait_until_idle();
    auto snapshot = fake->window(window);
    EXPECT_TRUE(snapshot->visible);
    EXPECT_TRUE(snapshot->minimized);
    EXPECT_FALSE(snapshot->destroyed);
    EXPECT_EQ(actions_since(mark), std::vector<std::string>{window_prefix() + "minimize"});
    on_loop([&] { show_main_window(context()); });
    EXPECT_FALSE(fake->window(window)->minimized);
  }
};

// No tray at all: closing the window must not hide it.
TEST_F(CloseWithoutTrayTest, NoTrayIconBuiltYet) {
  start(window_labelled("main"));
  close_minimises_and_show_brings_it_back();
}

TEST_F(CloseWithoutTrayTest, ATrayIconThatNoTrayHostShowsUntilItIsTaken) {
  start(main_window_and_tray);
  ASSERT_EQ(fake->tray_ids().size(), 1u);
  // The tray exists but no host shows it, which must count the same as having no tray.
  fake->set_tray_shown(fake->tray_ids().front(), false);
  close_minimises_and_show_brings_it_back();
  // The tray host has taken the icon: a close hides the window again.
  fake->set_tray_shown(fake->tray_ids().front(), true);
  EXPECT_TRUE(fake->request_window_close(only_window()));
  fake->wait_until_idle();
  EXPECT_FALSE(fake->window(only_window())->visible);
  EXPECT_FALSE(fake->window(only_window())->minimized);
}

TEST_F(ShellActionsTest, OtherWindowEventsAreIgnored) {
  start(window_labelled("main"));
  const auto window = only_window();
  on_loop([&] { show_main_window(context()); });
  const auto before = actions_starting_with(window_prefix() + "hide").size();
  // Resizing and moving add no hide request, and the window stays visible.
  fake->resize_window(window, platform::PhysicalSize{1024, 700});
  fake->move_window(window, platform::PhysicalPosition{10, 20});
  fake->wait_until_idle();
  EXPECT_EQ(actions_starting_with(window_prefix() + "hide").size(), before);
  EXPECT_TRUE(fake->window(window)->visible);
}

// ---------------------------------------------------------------------------
// The tray click hook

TrayPointerEvent pointer(TrayPointerKind kind, MouseButton button = MouseButton::left,
                         MouseButtonState state = MouseButtonState::up) {
  // Builds a pointer event whose defaults are the left button released, the one case that shows
  // the window.
  TrayPointerEvent event;
  event.kind = kind;
  event.button = button;
  event.button_state = state;
  return event;
}

// name is used as the test's name by the instantiation below; shows is whether the event must
// bring up the window.
struct ClickCase {
  const char* name;
  TrayPointerEvent event;
  bool shows;
};

class TrayClickTest : public ShellAppTest, public ::testing::WithParamInterface<ClickCase> {};

// The tray's click hook is handle_tray_click; a shown window must come with exactly one focus
// request, and the other events with none.
TEST_P(TrayClickTest, OnlyTheLeftButtonsReleaseShowsTheWindow) {
  start([](const framework::AppContext& app) -> framework::FrameworkResult<void> {
    if (auto built = shell_testing::build_plain_window(app, "main"); built.has_error())
      return built;
    framework::TrayIconBuilder tray("main-tray");
    tray.set_click_hook(handle_tray_click);
    auto icon = framework::build_tray_icon(app, std::move(tray));
    if (icon.has_error()) return make_error(icon.error());
    return Ok{};
  });
  ASSERT_EQ(fake->tray_ids().size(), 1u);
  fake->tray_pointer(fake->tray_ids().front(), GetParam().event);
  fake->wait_until_idle();
  const auto window = only_window();
  EXPECT_EQ(fake->window(window)->visible, GetParam().shows);
  EXPECT_EQ(actions_starting_with("window " + std::to_string(window) + " focus").size(),
            GetParam().shows ? 1u : 0u);
}

// Nine events, and only the left button's release shows the window; a left press, a double-click,
// other buttons and the enter, move and leave events do nothing.
INSTANTIATE_TEST_SUITE_P(
    Events, TrayClickTest,
    ::testing::Values(
        ClickCase{"LeftRelease", pointer(TrayPointerKind::click), true},
        ClickCase{"LeftPress",
                  pointer(TrayPointerKind::click, MouseButton::left, MouseButtonState::down),
                  false},
        ClickCase{"RightRelease", pointer(TrayPointerKind::click, MouseButton::right), false},
        ClickCase{"RightPress",
                  pointer(TrayPointerKind::click, MouseButton::right, MouseButtonState::down),
                  false},
        ClickCase{"MiddleRelease", pointer(TrayPointerKind::click, MouseButton::middle), false},
        ClickCase{"LeftDoubleClick", pointer(TrayPointerKind::double_click), false},
        ClickCase{"Enter", pointer(TrayPointerKind::enter), false},
        ClickCase{"Move", pointer(TrayPointerKind::move), false},
        ClickCase{"Leave", pointer(TrayPointerKind::leave), false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// AutostartMenuItem

TEST_F(ShellActionsTest, TheCheckItemIsRegisteredOnceAndTheFirstOneStays) {
  // No item is registered before the first call.
  start({});
  EXPECT_EQ(find_autostart_menu_item(context()), nullptr);
  std::optional<framework::MenuItem> first;
  std::optional<framework::MenuItem> second;
  on_loop([&] {
    first =
        framework::new_check_menu_item(context(), "tray-autostart", "Launch at login",
                                       framework::ItemState::enabled, framework::CheckMark::clear)
            .value();
    second =
        framework::new_check_menu_item(context(), "second", "Second", framework::ItemState::enabled,
                                       framework::CheckMark::set)
            .value();
  });
  // The first registration wins and a second returns false. The held item has the first item's
  // record, not the second's, so the later call did not replace it.
  EXPECT_TRUE(register_autostart_menu_item(context(), *first));
  EXPECT_FALSE(register_autostart_menu_item(context(), *second));
  AutostartMenuItem* held = find_autostart_menu_item(context());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->item.id(), "tray-autostart");
  EXPECT_EQ(held->item.record_ptr(), first->record_ptr());
}

}  // namespace
}  // namespace corvelle::shell
