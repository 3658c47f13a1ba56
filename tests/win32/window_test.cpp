// Top-level windows (CreateWindowExW, ShowWindow, SetWindowPos) and the
// monitors of the desktop.
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/win32_platform.h"
#include "win32_test_support.h"

namespace corvelle::platform::win32 {
namespace {

using testing::unique_name;

TEST(Win32Window, SizeTitlePositionAndVisibilityFollowTheOptionsAndSetters) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  WindowOptions options;
  // The title holds non-ASCII UTF-8 bytes and a unique suffix, so FindWindowW finds only this
  // window and the lookup also covers the title's conversion to UTF-16.
  options.title = unique_name("Corvelle \xc3\xa9");
  options.inner_size = LogicalSize{640, 400};
  options.min_inner_size = LogicalSize{320, 200};
  options.visible = false;
  std::vector<WindowEvent> events;
  // Every event is copied into events; a close request is cancelled so the window survives the
  // WM_CLOSE sent below.
  auto window = platform->create_window(options, [&](WindowEvent& event) {
    events.push_back(event);
    if (event.kind == WindowEventKind::close_requested) event.cancel_close();
  });
  ASSERT_FALSE(window.has_error()) << window.error().text();
  auto& w = *window.value();
  // The window is looked up through the system by class and title, apart from the layer's own
  // handle.
  HWND hwnd = FindWindowW(L"CorvelleWindow", wide(options.title).c_str());
  ASSERT_NE(hwnd, nullptr);
  // Logical sizes become physical by the scale: at 1.5, 640 x 400 gives 960 x 600; the casts
  // truncate.
  double scale = w.scale_factor().value();
  EXPECT_EQ(w.inner_size().value(), (PhysicalSize{static_cast<std::uint32_t>(640 * scale),
                                                   static_cast<std::uint32_t>(400 * scale)}));
  EXPECT_FALSE(w.is_visible().value());
  ASSERT_FALSE(w.show().has_error());
  EXPECT_TRUE(w.is_visible().value());

  // Position and size setters take physical pixels, so their results are compared without scaling.
  ASSERT_FALSE(w.set_outer_position(PhysicalPosition{50, 60}).has_error());
  EXPECT_EQ(w.outer_position().value(), (PhysicalPosition{50, 60}));
  ASSERT_FALSE(w.set_inner_size(PhysicalSize{500, 300}).has_error());
  EXPECT_EQ(w.inner_size().value(), (PhysicalSize{500, 300}));
  // Below the minimum: the system keeps the minimum.
  ASSERT_FALSE(w.set_inner_size(PhysicalSize{100, 80}).has_error());
  PhysicalSize clamped = w.inner_size().value();
  // Only a lower bound is checked: the minimum in physical pixels, e.g. 480 x 300 at scale 1.5.
  EXPECT_GE(clamped.width, static_cast<std::uint32_t>(320 * scale));
  EXPECT_GE(clamped.height, static_cast<std::uint32_t>(200 * scale));

  ASSERT_FALSE(w.set_title("Corvelle").has_error());
  // The title is read back through the system, so the check covers the layer's conversion into a
  // wide title.
  wchar_t title[64];
  GetWindowTextW(hwnd, title, 64);
  EXPECT_EQ(narrow(title), "Corvelle");

  bool saw_resize = false;
  bool saw_move = false;
  // Events are searched rather than indexed, so the test does not depend on how many events each
  // call produces.
  for (const auto& event : events) {
    saw_resize = saw_resize || (event.kind == WindowEventKind::resized && event.size == PhysicalSize{500, 300});
    saw_move = saw_move || (event.kind == WindowEventKind::moved && event.position == PhysicalPosition{50, 60});
  }
  EXPECT_TRUE(saw_resize);
  EXPECT_TRUE(saw_move);

  // A close request is reported and the window stays; the owner decides.
  events.clear();
  // SendMessageW runs the window procedure before returning, so the handler has already run when
  // events is checked.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, WindowEventKind::close_requested);
  EXPECT_TRUE(IsWindow(hwnd));

  ASSERT_FALSE(w.maximize().has_error());
  EXPECT_TRUE(w.is_maximized().value());
  ASSERT_FALSE(w.unmaximize().has_error());
  EXPECT_FALSE(w.is_maximized().value());
  ASSERT_FALSE(w.minimize().has_error());
  EXPECT_TRUE(w.is_minimized().value());
  ASSERT_FALSE(w.unminimize().has_error());
  EXPECT_FALSE(w.is_minimized().value());
  ASSERT_FALSE(w.hide().has_error());
  EXPECT_FALSE(w.is_visible().value());

  // Resetting the NativeWindow destroys the system window too, which IsWindow confirms.
  window.value().reset();
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(Win32Window, FullscreenCoversTheMonitorAndComesBack) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  WindowOptions options;
  options.title = unique_name("fullscreen");
  options.inner_size = LogicalSize{400, 300};
  options.position = LogicalPosition{30, 40};
  auto window = platform->create_window(options, nullptr);
  ASSERT_FALSE(window.has_error());
  auto& w = *window.value();
  // The position before fullscreen is kept to check that leaving fullscreen restores it.
  PhysicalPosition before = w.outer_position().value();
  ASSERT_FALSE(w.set_fullscreen(true).has_error());
  EXPECT_TRUE(w.is_fullscreen().value());
  auto monitors = platform->available_monitors();
  ASSERT_FALSE(monitors.has_error());
  ASSERT_FALSE(monitors.value().empty());
  // The window is expected on the first listed monitor; fullscreen must match that monitor's area
  // exactly, its inner size equal to the monitor size with no frame left.
  EXPECT_EQ(w.outer_position().value(), monitors.value()[0].position);
  EXPECT_EQ(w.inner_size().value(), monitors.value()[0].size);
  ASSERT_FALSE(w.set_fullscreen(false).has_error());
  EXPECT_FALSE(w.is_fullscreen().value());
  EXPECT_EQ(w.outer_position().value(), before);
  // Leaving fullscreen restores the frame as well as the position.
  EXPECT_TRUE(w.is_decorated().value());
}

TEST(Win32Monitors, TheDesktopsMonitorsWithTheirAreaAndScale) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  auto monitors = platform->available_monitors();
  ASSERT_FALSE(monitors.has_error()) << monitors.error().text();
  ASSERT_FALSE(monitors.value().empty());
  const Monitor& primary = monitors.value()[0];
  // The first monitor is expected to be the primary one, at the origin and with the size
  // SM_CXSCREEN and SM_CYSCREEN report.
  EXPECT_EQ(primary.position, (PhysicalPosition{0, 0}));
  EXPECT_EQ(primary.size.width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
  EXPECT_EQ(primary.size.height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
  EXPECT_GT(primary.scale_factor, 0.0);
  EXPECT_FALSE(primary.name.empty());
}

}  // namespace
}  // namespace corvelle::platform::win32
