// The tray icon and its menu, built by build_tray on the fake platform with
// the real built-in configuration.
#include "shell/tray_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/menu.h"
#include "shell/autostart_menu_item.h"
#include "shell_test_support.h"

namespace corvelle::shell {
namespace {

using platform::MenuItemKind;
using platform::fake::FakeMenuItemSnapshot;
using shell_testing::ShellAppTest;

// The main window (a plain one) and then the tray, as the setup hook does.
framework::FrameworkResult<void> window_then_tray(const framework::AppContext& app) {
  // Stops before the tray if the window cannot be built, returning its error unchanged.
  if (auto window = shell_testing::build_plain_window(app, "main"); window.has_error())
    return window;
  return build_tray(app);
}

class TrayMenuTest : public ShellAppTest {
 protected:
  // Expects exactly one tray. When there is none, it returns 0 after the expectation has recorded
  // the failure.
  platform::fake::FakeId only_tray() const {
    auto ids = fake->tray_ids();
    EXPECT_EQ(ids.size(), 1u);
    return ids.empty() ? 0 : ids.front();
  }

  // The items of the tray's menu, in order.
  std::vector<FakeMenuItemSnapshot> tray_items() const {
    // Stays empty when there is no tray, the tray has no menu, or the fake does not know that
    // menu. Each listed item id is dereferenced without a check.
    std::vector<FakeMenuItemSnapshot> items;
    auto tray = fake->tray(only_tray());
    if (!tray || !tray->menu) return items;
    auto menu = fake->menu(*tray->menu);
    if (!menu) return items;
    for (auto id : menu->items) items.push_back(*fake->menu_item(id));
    return items;
  }

  bool check_mark_shown() const {
    // Looks the item up by id across the whole fake, not only in the tray's menu.
    auto item = fake->find_menu_item("tray-autostart");
    EXPECT_TRUE(item.has_value());
    return item && item->checked;
  }
};

TEST_F(TrayMenuTest, TheMenuHasFiveEntriesInOrder) {
  registry_with_launch_at_login(false);
  start(window_then_tray);
  auto items = tray_items();
  ASSERT_EQ(items.size(), 5u);
  struct Expected {
    MenuItemKind kind;
    std::string id;
    std::string text;
  };
  // Separators have an empty id and text, and their text and enabled state are not checked below.
  const std::vector<Expected> expected = {
      {MenuItemKind::plain, "tray-open", "Open Corvelle"},        {MenuItemKind::separator, "", ""},
      {MenuItemKind::check, "tray-autostart", "Launch at login"}, {MenuItemKind::separator, "", ""},
      {MenuItemKind::plain, "tray-quit", "Quit Corvelle"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    EXPECT_EQ(items[i].kind, expected[i].kind);
    EXPECT_EQ(items[i].item_id, expected[i].id);
    if (expected[i].kind != MenuItemKind::separator) {
      EXPECT_EQ(items[i].text, expected[i].text);
      EXPECT_TRUE(items[i].enabled);
    }
    EXPECT_FALSE(items[i].destroyed);
  }
  // The texts follow the product name.
  EXPECT_EQ(tray_open_text(), "Open " + std::string(PRODUCT_NAME));
  EXPECT_EQ(tray_quit_text(), "Quit " + std::string(PRODUCT_NAME));

  // The page and update command ids are on no item.
  for (const char* id :
       {"menu-back", "menu-forward", "menu-lock", "menu-reload", "menu-check-updates"}) {
    // The window menu's command ids are absent, so the tray built its own items rather than
    // reusing them.
    EXPECT_FALSE(fake->find_menu_item(id).has_value()) << id;
  }
  // Only the one menu of the tray was made.
  EXPECT_EQ(actions_starting_with("menu ").size(), 1u);
}

TEST_F(TrayMenuTest, TheIconHasItsIdImageTooltipAndMenuFlags) {
  start(window_then_tray);
  auto tray = fake->tray(only_tray());
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->options.id, "main-tray");
  EXPECT_EQ(tray->options.tooltip, std::optional<std::string>("Corvelle"));
  EXPECT_EQ(tray->options.title, std::nullopt);
  // Left click does not open the menu; the test at 461 shows that it shows the window instead.
  EXPECT_FALSE(tray->options.left_click_opens_menu);
  EXPECT_TRUE(tray->options.right_click_opens_menu);
  ASSERT_TRUE(tray->options.image.has_value());
  const IconImage icon = window_icon();
  EXPECT_EQ(tray->options.image->width, 32u);
  EXPECT_EQ(tray->options.image->height, 32u);
  // The tray image uses the same RGBA bytes as the window icon.
  EXPECT_EQ(tray->options.image->rgba,
            std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()));
  EXPECT_TRUE(tray->menu.has_value());
  // The framework's tray store holds the icon under its id.
  EXPECT_EQ(framework::tray_icon_ids(context()), std::vector<std::string>{"main-tray"});
}

TEST_F(TrayMenuTest, TheCheckMarkShowsLaunchAtLoginAsItIsAtCreation) {
  registry_with_launch_at_login(true);
  start(window_then_tray);
  EXPECT_TRUE(check_mark_shown());
}

TEST_F(TrayMenuTest, TheCheckMarkIsClearWhenLaunchAtLoginIsOff) {
  registry_with_launch_at_login(false);
  start(window_then_tray);
  EXPECT_FALSE(check_mark_shown());
}

TEST_F(TrayMenuTest, TheCheckMarkIsClearWhenTheApprovalTurnedItOff) {
  registry_with_launch_at_login(true);
  // With the Run entry present, this binary approval value under the program's name still makes
  // the launch-at-login read come out off.
  fake->registry_set(shell_testing::APPROVAL_KEY, "Corvelle",
                     platform::RegistryValue{platform::RegistryValueType::binary,
                                             {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}});
  start(window_then_tray);
  EXPECT_FALSE(check_mark_shown());
}

TEST_F(TrayMenuTest, TheCheckMarkIsClearWhenTheRegistryCannotBeRead) {
  // No Run key at all: the query fails, which counts as off.
  start(window_then_tray);
  EXPECT_FALSE(check_mark_shown());
}

TEST_F(TrayMenuTest, TheCheckItemIsKeptAsAutostartMenuItem) {
  registry_with_launch_at_login(false);
  start(window_then_tray);
  // Returns the item stored in the app context, or null when none was kept (see 497).
  AutostartMenuItem* held = find_autostart_menu_item(context());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->item.id(), "tray-autostart");
  EXPECT_EQ(held->item.kind(), MenuItemKind::check);
  // The held item is the one in the menu: choosing it flips the mark that the
  // handle reads, and a mark set through the handle shows in the menu.
  ASSERT_TRUE(fake->activate_menu_item("tray-autostart"));
  EXPECT_TRUE(framework::read_check_mark(context(), held->item).value());
  // on_loop runs the change on the app's loop. Its result is ignored because the mark is checked
  // in the menu.
  on_loop(
      [&] { (void)framework::set_check_mark(context(), held->item, framework::CheckMark::clear); });
  EXPECT_FALSE(check_mark_shown());
}

TEST_F(TrayMenuTest, ChoosingAnItemReachesTheApplicationsMenuCommandHook) {
  registry_with_launch_at_login(false);
  start(window_then_tray);
  for (const char* id : {"tray-open", "tray-autostart", "tray-quit"}) {
    EXPECT_TRUE(fake->activate_menu_item(id)) << id;
  }
  // The hook runs on the loop, so the fake must go idle before the recorded commands are read.
  // They arrive in activation order.
  fake->wait_until_idle();
  EXPECT_EQ(commands(), (std::vector<std::string>{"tray-open", "tray-autostart", "tray-quit"}));
}

TEST_F(TrayMenuTest, ARightClickOpensTheMenuAndALeftClickShowsTheWindow) {
  start(window_then_tray);
  const auto tray = only_tray();
  const auto window = only_window();

  // A click released with the right button. Only the button changes for the left click at 476,
  // because the copy keeps the kind and the up state.
  platform::TrayPointerEvent right;
  right.kind = platform::TrayPointerKind::click;
  right.button = platform::MouseButton::right;
  right.button_state = platform::MouseButtonState::up;
  fake->tray_pointer(tray, right);
  fake->wait_until_idle();
  // The right click opened the menu once and left the window hidden.
  EXPECT_EQ(fake->tray(tray)->menu_openings, 1);
  EXPECT_FALSE(fake->window(window)->visible);

  platform::TrayPointerEvent left = right;
  left.button = platform::MouseButton::left;
  fake->tray_pointer(tray, left);
  fake->wait_until_idle();
  // The left click opened no menu but showed and focused the window.
  EXPECT_EQ(fake->tray(tray)->menu_openings, 1);
  EXPECT_TRUE(fake->window(window)->visible);
  EXPECT_TRUE(fake->window(window)->focused);
}

// ---------------------------------------------------------------------------
// Failures: the error comes back and nothing is registered.

TEST_F(TrayMenuTest, AMenuThatCannotBeMadeEndsWithTheMenuError) {
  registry_with_launch_at_login(false);
  std::optional<framework::FrameworkResult<void>> result;
  // With no setup hook there is no tray yet. The failure is armed afterwards, so only this
  // build_tray call meets it.
  start({});
  fake->fail_menu_creation(platform::os_error(platform::OS_ERROR_INVALID_PARAMETER));
  on_loop([&] { result = build_tray(context()); });
  ASSERT_TRUE(result->has_error());
  EXPECT_EQ(result->error().kind, framework::ErrorKind::menu);
  // rfind with position 0 tests that the text starts with the prefix.
  EXPECT_EQ(result->error().text().rfind("menu error: ", 0), 0u) << result->error().text();
  EXPECT_TRUE(fake->tray_ids().empty());
  EXPECT_EQ(find_autostart_menu_item(context()), nullptr);
}

TEST_F(TrayMenuTest, AnIconThatCannotBeBuiltEndsWithTheTrayError) {
  registry_with_launch_at_login(false);
  std::optional<framework::FrameworkResult<void>> result;
  start({});
  // The armed failure makes tray creation fail with an access-denied OS error, whose platform text
  // the check at 507 expects verbatim.
  fake->fail_tray_creation(platform::os_error(platform::OS_ERROR_ACCESS_DENIED));
  on_loop([&] { result = build_tray(context()); });
  ASSERT_TRUE(result->has_error());
  EXPECT_EQ(result->error().text(), "tray icon error: Access is denied. (os error 5)");
  EXPECT_TRUE(framework::tray_icon_ids(context()).empty());
  EXPECT_EQ(find_autostart_menu_item(context()), nullptr);
}

TEST_F(TrayMenuTest, AnImageThePlatformCannotTakeBuildsTheIconWithoutOne) {
  BuiltInContext context = shell_testing::built_in_context();
  // Ten bytes, well short of the 32 × 32 × 4 = 4096 an RGBA image of that size needs.
  static const std::vector<std::uint8_t> too_short(10, 0xff);
  context.default_window_icon = IconImage{too_short, 32, 32};
  start(window_then_tray, std::move(context));
  auto tray = fake->tray(only_tray());
  ASSERT_TRUE(tray.has_value());
  // The icon is still made, without an image but with its tooltip.
  EXPECT_FALSE(tray->options.image.has_value());
  EXPECT_EQ(tray->options.tooltip, std::optional<std::string>("Corvelle"));
}

TEST(TrayMenuDeathTest, AConfigurationWithoutAWindowIconIsFatal) {
  // The child builds its own app without the fixture. Exit 3 means the build failed and exit 4
  // means build_tray returned, so only a fatal stop inside build_tray that prints "bundle icon"
  // passes.
  EXPECT_EXIT(
      {
        auto fake = std::make_shared<platform::fake::FakePlatform>();
        fake->set_executable_path(std::filesystem::path("/opt/c"));
        BuiltInContext context = shell_testing::built_in_context();
        context.default_window_icon = IconImage{};
        framework::AppBuilder builder = framework::AppBuilder::with_defaults();
        builder.register_plugin("autostart", std::make_shared<services::LaunchAtLoginService>());
        auto app = framework::build_app(std::move(builder), std::move(context), fake);
        if (app.has_error()) std::_Exit(3);
        (void)build_tray(app.value().context());
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(101), "bundle icon");
}

}  // namespace
}  // namespace corvelle::shell
