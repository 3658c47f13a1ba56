// The gtk layer's event loop: a SIGTERM while it runs is a request to exit
// with code 0, which ends the loop through its exit event as the tray's quit
// does; outside the loop the signal keeps its default action.
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "gtk_test_support.h"
#include "platform/gtk/gtk_platform.h"

namespace corvelle::platform::gtk {
namespace {

TEST(GtkEventLoop, SigtermWhileTheLoopRunsEndsItWithItsExitEvent) {
  // The loop sets the desktop up once per process: on the display the other
  // tests of this program use.
  if (!testing::ensure_display()) GTEST_SKIP() << "no display and no Xvfb";
  testing::TempDir dir;
  GtkPlatformSettings settings;
  settings.registry_file = dir.path() / "registry.json";
  auto platform = create_gtk_platform(settings);
  std::vector<PlatformRunEvent> events;
  const int code = platform->run_event_loop([&](const PlatformRunEvent& event) {
    events.push_back(event);
    if (event.kind == RunEventKind::ready) ::kill(::getpid(), SIGTERM);
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, RunEventKind::ready);
  EXPECT_EQ(events[1].kind, RunEventKind::exit);
  EXPECT_EQ(events[1].exit_code, 0);
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace corvelle::platform::gtk
