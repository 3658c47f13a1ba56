// Menus, check marks and the tray store.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "fake_app.h"
#include "framework/app.h"
#include "framework/menu.h"

namespace corvelle::framework {
namespace {

using testing::FakeAppTest;
using testing::window_builder;

// Adds the fixture's tray to FakeAppTest. The click and command hooks fill the fields below under
// the mutex, and the test thread reads them afterwards.
class MenuTrayTest : public FakeAppTest {
 protected:
  // The tray of the shell's shape: open, separator, check item, separator,
  // quit; the check item is kept.
  void build_tray(CheckMark initial) {
    // These are created before the loop starts, on the test thread, which still counts as the
    // event-loop thread.
    auto open = new_menu_item(context(), "tray-open", "Open Corvelle", ItemState::enabled);
    auto autostart = new_check_menu_item(context(), "tray-autostart", "Launch at login",
                                         ItemState::enabled, initial);
    auto quit = new_menu_item(context(), "tray-quit", "Quit Corvelle", ItemState::enabled);
    auto first = new_separator_item(context());
    auto second = new_separator_item(context());
    ASSERT_TRUE(open.ok() && autostart.ok() && quit.ok() && first.ok() && second.ok());
    // The order of this list is the order the platform menu shows, five entries with the two
    // separators.
    auto menu = new_menu_from_items(
        context(), {open.value(), first.value(), autostart.value(), second.value(), quit.value()});
    ASSERT_TRUE(menu.ok());
    EXPECT_EQ(menu.value().item_count(), 5u);
    // The image is 32 by 32 with 4096 bytes, which is 32·32·4 RGBA bytes, so the platform keeps
    // it. The 100-byte image in a later test is dropped instead.
    auto tray = build_tray_icon(
        context(), TrayIconBuilder("main-tray")
                       .set_image(platform::RgbaImage{32, 32, std::vector<std::uint8_t>(4096, 7)})
                       .set_tooltip("Corvelle")
                       .set_menu(menu.value())
                       .set_left_click_opens_menu(MenuOnLeftClick::does_not_open)
                       .set_click_hook([this](const TrayIcon& icon, TrayPointerEvent event) {
                         std::lock_guard lock(mutex);
                         clicks.push_back(event);
                         // Checks that the icon handed to the hook belongs to the same application
                         // as the fixture's context.
                         click_app_matches = icon.app().same_app(context());
                       }));
    ASSERT_TRUE(tray.ok()) << tray.error().text();
    // Kept so that hooks and tests can read or set the check mark of "tray-autostart" later.
    check_item.emplace(autostart.value());
  }

  std::mutex mutex;
  std::vector<TrayPointerEvent> clicks;
  std::vector<std::pair<std::string, bool>> commands;  // id, check mark read in the hook
  bool click_app_matches = false;
  std::optional<MenuItem> check_item;
};

// Left click was set not to open the menu, while opening on right click stays on by default.
TEST_F(MenuTrayTest, TheTrayIsBuiltWithItsMenuAndKeptInTheStore) {
  build(AppBuilder::with_defaults());
  build_tray(CheckMark::set);
  ASSERT_EQ(fake->tray_ids().size(), 1u);
  auto tray = fake->tray(fake->tray_ids()[0]);
  EXPECT_EQ(tray->options.id, "main-tray");
  EXPECT_EQ(tray->options.tooltip, "Corvelle");
  EXPECT_TRUE(tray->options.image.has_value());
  EXPECT_FALSE(tray->options.left_click_opens_menu);
  EXPECT_TRUE(tray->options.right_click_opens_menu);
  auto menu = fake->menu(*tray->menu);
  ASSERT_EQ(menu->items.size(), 5u);
  std::vector<std::string> texts;
  // Separators print as "-" and other items as id:text, so one comparison checks both order and
  // content.
  for (auto id : menu->items) {
    auto item = fake->menu_item(id);
    texts.push_back(
        item->kind == platform::MenuItemKind::separator ? "-" : item->item_id + ":" + item->text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"tray-open:Open Corvelle", "-",
                                             "tray-autostart:Launch at login", "-",
                                             "tray-quit:Quit Corvelle"}));
  // CheckMark::set at creation becomes a checked platform item.
  EXPECT_TRUE(fake->find_menu_item("tray-autostart")->checked);
  EXPECT_EQ(tray_icon_ids(context()), (std::vector<std::string>{"main-tray"}));
  ASSERT_TRUE(find_tray_icon(context(), "main-tray"));
  EXPECT_FALSE(find_tray_icon(context(), "other"));
}

// The mark starts clear. Activating the item sets it before the hook reads it, so the hook sees
// true. It is still set when "tray-open" is activated, so that entry also reads true.
TEST_F(MenuTrayTest, ActivatingACheckItemFlipsTheMarkBeforeTheHookRuns) {
  AppBuilder builder = AppBuilder::with_defaults();
  builder.add_menu_command_hook([this](const AppContext& app, MenuCommand command) {
    auto mark = read_check_mark(app, *check_item);
    std::lock_guard lock(mutex);
    commands.emplace_back(command, mark.ok() && mark.value());
  });
  build(std::move(builder));
  build_tray(CheckMark::clear);
  start_loop();
  EXPECT_TRUE(fake->activate_menu_item("tray-autostart"));
  EXPECT_TRUE(fake->activate_menu_item("tray-open"));
  // An unknown id is rejected and no hook runs, which leaves exactly two recorded commands.
  EXPECT_FALSE(fake->activate_menu_item("menu-reload")) << "no item has that id";
  EXPECT_EQ(commands, (std::vector<std::pair<std::string, bool>>{{"tray-autostart", true},
                                                                 {"tray-open", true}}));

  // set_check_mark from another thread is queued; read_check_mark waits.
  std::thread([&] {
    // From a thread other than the loop, the change is queued. The following read waits for it, so
    // it already sees the cleared mark.
    EXPECT_TRUE(set_check_mark(context(), *check_item, CheckMark::clear).ok());
    auto mark = read_check_mark(context(), *check_item);
    ASSERT_TRUE(mark.ok());
    EXPECT_FALSE(mark.value());
  }).join();
  // After the join, the platform item is unchecked as well.
  EXPECT_FALSE(fake->find_menu_item("tray-autostart")->checked);
}

TEST_F(MenuTrayTest, PointerEventsReachTheClickHookAndOnlyTheRightButtonOpensTheMenu) {
  build(AppBuilder::with_defaults());
  build_tray(CheckMark::clear);
  start_loop();
  auto id = fake->tray_ids()[0];
  using platform::MouseButton;
  using platform::MouseButtonState;
  using platform::TrayPointerKind;
  // A left press and release both reach the click hook. Neither opens the menu because of
  // MenuOnLeftClick::does_not_open.
  fake->tray_pointer(
      id, {TrayPointerKind::click, MouseButton::left, MouseButtonState::down, {}, {}, ""});
  fake->tray_pointer(id,
                     {TrayPointerKind::click, MouseButton::left, MouseButtonState::up, {}, {}, ""});
  EXPECT_EQ(fake->tray(id)->menu_openings, 0);
  // A right release opens the menu once and passes its position (5, 6) through to the hook.
  fake->tray_pointer(
      id, {TrayPointerKind::click, MouseButton::right, MouseButtonState::up, {5, 6}, {}, ""});
  EXPECT_EQ(fake->tray(id)->menu_openings, 1);
  ASSERT_EQ(clicks.size(), 3u);
  EXPECT_EQ(clicks[1].button_state, MouseButtonState::up);
  EXPECT_EQ(clicks[2].button, MouseButton::right);
  EXPECT_EQ(clicks[2].position, (platform::PhysicalPosition{5, 6}));
  // The event carries the tray's string id, not the platform's numeric one.
  EXPECT_EQ(clicks[0].id, "main-tray");
  EXPECT_TRUE(click_app_matches);
}

TEST_F(MenuTrayTest, CreationFailuresCarryTheirErrorTexts) {
  build(AppBuilder::with_defaults());
  // Any menu creation fails until the failure is reset with nullopt. The platform's message is
  // prefixed with "menu error: ".
  fake->fail_menu_creation(platform::OsError{0, "no menus here"});
  auto item = new_menu_item(context(), "tray-open", "Open Corvelle", ItemState::enabled);
  ASSERT_TRUE(item.has_error());
  EXPECT_EQ(item.error().text(), "menu error: no menus here");
  fake->fail_menu_creation(std::nullopt);
  fake->fail_tray_creation(platform::OsError{0, "no notification area"});
  // A failed tray creation puts nothing into the tray store.
  auto tray = build_tray_icon(context(), TrayIconBuilder("main-tray"));
  ASSERT_TRUE(tray.has_error());
  EXPECT_EQ(tray.error().text(), "tray icon error: no notification area");
  EXPECT_TRUE(tray_icon_ids(context()).empty());
}

// 100 bytes do not fill a 32 by 32 RGBA image of 4096 bytes. The icon is still built, just without
// an image, instead of the build failing.
TEST_F(MenuTrayTest, AnImageThePlatformCannotTakeBuildsTheIconWithoutOne) {
  build(AppBuilder::with_defaults());
  auto tray = build_tray_icon(
      context(), TrayIconBuilder("main-tray")
                     .set_image(platform::RgbaImage{32, 32, std::vector<std::uint8_t>(100)}));
  ASSERT_TRUE(tray.ok());
  EXPECT_FALSE(fake->tray(fake->tray_ids()[0])->options.image.has_value());
}

TEST_F(MenuTrayTest, CreatingFromAnotherThreadIsCarriedOutOnTheEventLoop) {
  build(AppBuilder::with_defaults());
  start_loop();
  // Runs on a thread of its own, so the creation and the read are both carried out on the event
  // loop and awaited.
  auto result = std::async(std::launch::async, [&] {
                  auto item = new_check_menu_item(context(), "tray-autostart", "Launch at login",
                                                  ItemState::enabled, CheckMark::set);
                  if (item.has_error()) return false;
                  auto mark = read_check_mark(context(), item.value());
                  return mark.ok() && mark.value();
                }).get();
  EXPECT_TRUE(result);
}

TEST_F(MenuTrayTest, TheCleanUpBeforeExitHidesWindowsAndEmptiesTheTrayStoreOnce) {
  build(AppBuilder::with_defaults());
  // Built before the loop starts so there is a window for the clean-up to hide.
  ASSERT_TRUE(build_web_window(context(), window_builder("main")).ok());
  build_tray(CheckMark::clear);
  auto tray_id = fake->tray_ids()[0];
  auto window_id = fake->window_ids()[0];
  start_loop();
  // From another thread the work is queued to the event loop.
  std::thread([&] { release_resources_before_exit(context()); }).join();
  // The clean-up was queued to the loop, so wait for the fake platform to go idle before checking
  // its effects.
  fake->wait_until_idle();
  EXPECT_FALSE(fake->window(window_id)->visible);
  EXPECT_TRUE(fake->tray(tray_id)->destroyed);
  EXPECT_TRUE(tray_icon_ids(context()).empty());
  // A second call does nothing more (the window shown again stays shown).
  ASSERT_TRUE(std::async(std::launch::async,
                         [&] { return show_window(*find_web_window(context(), "main")); })
                  .get()
                  .ok());
  fake->wait_until_idle();
  // A second clean-up leaves the window that was shown again visible, so the clean-up runs only
  // once.
  std::thread([&] { release_resources_before_exit(context()); }).join();
  fake->wait_until_idle();
  EXPECT_TRUE(fake->window(window_id)->visible);
}

}  // namespace
}  // namespace corvelle::framework
