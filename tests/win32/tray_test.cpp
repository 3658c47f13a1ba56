// The tray icon through Shell_NotifyIconW: added, changed and removed; the
// icon's callback messages reported as the same pointer events as the other
// layers give; the menu opened on a release and its chosen item activated
// (a check item flipped first).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_platform.h"
#include "win32_test_support.h"

namespace corvelle::platform::win32 {
namespace {

using testing::unique_name;

// The message id the tray window is expected to use for icon callbacks. The tests send it
// themselves, with icon id 1 as wParam and a mouse message as lParam.
constexpr UINT TRAY_CALLBACK_MESSAGE = WM_APP + 1;

// A 32 by 32 image with four bytes per pixel. Only red and alpha are set to 255; green and blue
// keep the vector's zeros.
RgbaImage red_square() {
  RgbaImage image{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    image.rgba[i * 4] = 255;
    image.rgba[i * 4 + 3] = 255;
  }
  return image;
}

// The tray window is looked up by its class and by the icon's id used as the window title, so it
// yields nullptr once the window is destroyed.
HWND tray_window(const std::string& id) { return FindWindowW(L"CorvelleTrayWindow", wide(id).c_str()); }

// Whether the notification area holds the icon: NIM_MODIFY succeeds only for
// an icon that is there.
bool icon_is_present(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  // Id 1 is the same icon id the tests pass as wParam in the callback messages.
  data.uID = 1;
  data.uFlags = NIF_TIP;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST(Win32Tray, AnIconIsAddedChangedAndRemovedAndReportsPointerEvents) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  std::string id = unique_name("main");
  TrayIconOptions options;
  options.id = id;
  options.image = red_square();
  options.tooltip = "Corvelle";
  std::vector<TrayPointerEvent> events;
  auto icon = platform->create_tray_icon(options, nullptr, [&](const TrayPointerEvent& e) { events.push_back(e); });
  ASSERT_FALSE(icon.has_error()) << icon.error().text();
  HWND window = tray_window(id);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(icon_is_present(window));
  // The tooltip holds non-ASCII UTF-8 text. Clearing the image with nullopt and then setting it
  // again must both succeed as well.
  EXPECT_FALSE(icon.value()->set_tooltip(std::string("Corvelle \xe2\x80\x94 2 new")).has_error());
  EXPECT_FALSE(icon.value()->set_image(std::nullopt).has_error());
  EXPECT_FALSE(icon.value()->set_image(red_square()).has_error());

  for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MBUTTONUP,
                       WM_MOUSEMOVE}) {
    // Sent from the thread that owns the window, so each message is handled before SendMessageW
    // returns and the events arrive in this order.
    SendMessageW(window, TRAY_CALLBACK_MESSAGE, 1, static_cast<LPARAM>(message));
  }
  struct Expected {
    TrayPointerKind kind;
    MouseButton button;
    MouseButtonState state;
  };
  // A double click is reported as a down event, and a move is reported as the left button in the
  // up state.
  const std::vector<Expected> expected = {
      {TrayPointerKind::click, MouseButton::left, MouseButtonState::down},
      {TrayPointerKind::click, MouseButton::left, MouseButtonState::up},
      {TrayPointerKind::double_click, MouseButton::left, MouseButtonState::down},
      {TrayPointerKind::click, MouseButton::right, MouseButtonState::down},
      {TrayPointerKind::click, MouseButton::right, MouseButtonState::up},
      {TrayPointerKind::click, MouseButton::middle, MouseButtonState::up},
      {TrayPointerKind::move, MouseButton::left, MouseButtonState::up},
  };
  ASSERT_EQ(events.size(), expected.size());
  POINT cursor{};
  // The expected position is the cursor position read after the sends, so each event's position
  // must equal the cursor and not any coordinates carried in the message.
  GetCursorPos(&cursor);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].kind, expected[i].kind) << i;
    EXPECT_EQ(events[i].button, expected[i].button) << i;
    EXPECT_EQ(events[i].button_state, expected[i].state) << i;
    EXPECT_EQ(events[i].id, id) << i;
    EXPECT_EQ(events[i].position, (PhysicalPosition{cursor.x, cursor.y})) << i;
  }

  // Once the window is destroyed, both the window lookup and NIM_MODIFY on its old handle must
  // fail.
  icon.value().reset();  // NIM_DELETE and the window go
  EXPECT_EQ(tray_window(id), nullptr);
  EXPECT_FALSE(icon_is_present(window));
}

TEST(Win32Tray, AReleaseOpensTheMenuAndTheChosenItemIsActivatedWithItsCheckMarkFlipped) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  auto show = platform->create_menu_item(MenuItemOptions{MenuItemKind::plain, "show", "Show", true, false, {}});
  auto separator = platform->create_menu_item(MenuItemOptions{MenuItemKind::separator, "", "", true, false, {}});
  auto autostart =
      platform->create_menu_item(MenuItemOptions{MenuItemKind::check, "autostart", "Launch at login", true, false, {}});
  ASSERT_FALSE(show.has_error() || separator.has_error() || autostart.has_error());
  std::vector<std::string> activated;
  std::vector<bool> marks;
  auto menu = platform->create_menu({show.value(), separator.value(), autostart.value()}, [&](const std::string& item) {
    activated.push_back(item);
    // The check state is read inside the activation handler, so each mark shows whether the flip
    // happened before the handler ran.
    marks.push_back(autostart.value()->is_checked().value());
  });
  ASSERT_FALSE(menu.has_error());
  EXPECT_EQ(menu.value()->item_count(), 3u);
  // Changed after the menu was made: the open menu shows the new text.
  ASSERT_FALSE(autostart.value()->set_text("Start with Windows").has_error());
  // Giving a separator text and checking a plain item must both report errors.
  EXPECT_TRUE(separator.value()->set_text("x").has_error());
  EXPECT_TRUE(show.value()->set_checked(true).has_error());

  std::string id = unique_name("main");
  TrayIconOptions options;
  options.id = id;
  // With this off, a left release only produces a pointer event and opens no menu.
  options.left_click_opens_menu = false;
  std::vector<TrayPointerEvent> events;
  auto icon =
      platform->create_tray_icon(options, menu.value(), [&](const TrayPointerEvent& e) { events.push_back(e); });
  ASSERT_FALSE(icon.has_error()) << icon.error().text();
  HWND window = tray_window(id);
  ASSERT_NE(window, nullptr);

  // Inside the menu's own loop: the menu window gets "down" and "return",
  // which choose the first item that can be chosen after the current one.
  std::vector<std::string> menu_texts;
  int presses = 0;
  // The lambda takes itself as a parameter so that it can post itself again. It retries at most
  // 500 times, sleeping 10 ms each time, until a visible popup menu window of the "#32768" class
  // exists.
  auto choose_third = [&](auto& self) -> void {
    (void)platform->post_to_event_loop([&, self] {
      HWND popup = FindWindowW(L"#32768", nullptr);
      if (popup == nullptr || !IsWindowVisible(popup)) {
        if (++presses < 500) {
          Sleep(10);
          self(self);
        }
        return;
      }
      // MN_GETHMENU yields the popup's menu handle. Items are then read by position, so the
      // separator shows up as an empty string.
      HMENU handle = reinterpret_cast<HMENU>(SendMessageW(popup, 0x01E1 /* MN_GETHMENU */, 0, 0));
      for (int i = 0; handle != nullptr && i < GetMenuItemCount(handle); ++i) {
        wchar_t text[128] = {};
        GetMenuStringW(handle, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        menu_texts.push_back(narrow(text));
      }
      // Down twice skips the separator: the third item.
      PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
      PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
      PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
    });
  };
  bool done = false;
  // The sequence is posted so that it runs on the event loop thread. Because the right release is
  // sent on that thread, the menu opens inside it, and the retry posted just before runs within
  // the menu's loop.
  ASSERT_TRUE(platform->post_to_event_loop([&] {
    // A left release opens nothing here; a right one opens the menu.
    SendMessageW(window, TRAY_CALLBACK_MESSAGE, 1, WM_LBUTTONUP);
    choose_third(choose_third);
    SendMessageW(window, TRAY_CALLBACK_MESSAGE, 1, WM_RBUTTONUP);
    // done is set only after the right release has returned, and exit code 0 is asked for only
    // after that.
    done = true;
    (void)platform->request_exit(0);
  }));
  // A manual-reset event starts unsignalled. If the loop hangs for 30 seconds, the guard asks it
  // to exit with code 1, which makes the expectation on the exit code fail.
  HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread guard([&] {
    if (WaitForSingleObject(finished, 30000) == WAIT_TIMEOUT) (void)platform->request_exit(1);
  });
  EXPECT_EQ(platform->run_event_loop(nullptr), 0);
  // Signalling lets the guard return at once. It is joined before the handle is closed, so it
  // never waits on a closed handle.
  SetEvent(finished);
  guard.join();
  CloseHandle(finished);
  EXPECT_TRUE(done);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].button, MouseButton::left);
  EXPECT_EQ(events[1].button, MouseButton::right);
  EXPECT_EQ(menu_texts, (std::vector<std::string>{"Show", "", "Start with Windows"}));
  EXPECT_EQ(activated, (std::vector<std::string>{"autostart"}));
  // A single true mark shows the check item was flipped from unchecked before the handler was
  // called.
  EXPECT_EQ(marks, (std::vector<bool>{true}));
}

}  // namespace
}  // namespace corvelle::platform::win32
