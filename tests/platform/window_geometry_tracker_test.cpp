// The window-geometry rules of a window system that answers late and in
// bursts, run on virtual time: each case is a sequence of the window
// manager's reports, the program's requests and waits, with what the
// window's owner sees (resized/moved events) and what the window system is
// asked (a maximise, a move before showing) after each step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/window_geometry_tracker.h"

namespace corvelle::platform {
namespace {

using namespace std::chrono_literals;

// The native side: the geometry and state the window manager gives the
// window, set by the steps; what the tracker does is written to `log`.
class ScriptedWindow final : public WindowGeometryTracker::NativeSide {
 public:
  WindowGeometry geometry;
  bool visible = true;
  bool maximized = false;
  std::vector<std::string> log;

  WindowGeometry native_geometry() const override { return geometry; }
  bool native_visible() const override { return visible; }
  bool native_maximized() const override { return maximized; }
  void send_maximize() override { log.push_back("maximize"); }
  void emit(WindowEvent& event) override {
    if (event.kind == WindowEventKind::resized) {
      log.push_back("resized " + std::to_string(event.size.width) + "x" + std::to_string(event.size.height));
    } else if (event.kind == WindowEventKind::moved) {
      log.push_back("moved " + std::to_string(event.position.x) + "," + std::to_string(event.position.y));
    }
  }
};

enum class Act {
  wm_reports,       // the window manager places the window at (a, b) with size c x d, and says so
  wm_places,        // as wm_reports, but its notification has not been read yet
  wm_maximized,     // the window manager's state: maximised (a != 0) or not
  wait_ms,          // virtual time passes: a milliseconds
  program_moves,    // to (a, b)
  program_resizes,  // to c x d
  program_maximizes,
  program_hides,
  program_shows,
  geometry_is,  // what the shell reads back: (a, b), c x d
};

struct Step {
  Act act;
  int a = 0, b = 0, c = 0, d = 0;
  std::vector<std::string> then = {};  // what the step led to
};

Step wm(int x, int y, int width, int height) { return {Act::wm_reports, x, y, width, height}; }
Step wm_ahead_of_notification(int x, int y, int width, int height) { return {Act::wm_places, x, y, width, height}; }
Step wm_maximized(bool on) { return {Act::wm_maximized, on ? 1 : 0}; }
Step wait(int ms, std::vector<std::string> then = {}) { return {Act::wait_ms, ms, 0, 0, 0, std::move(then)}; }
Step moves(int x, int y) { return {Act::program_moves, x, y}; }
Step resizes(int width, int height) { return {Act::program_resizes, 0, 0, width, height}; }
Step maximizes(std::vector<std::string> then) { return {Act::program_maximizes, 0, 0, 0, 0, std::move(then)}; }
Step hides() { return {Act::program_hides}; }
Step shows(std::vector<std::string> then = {}) { return {Act::program_shows, 0, 0, 0, 0, std::move(then)}; }
Step geometry_is(int x, int y, int width, int height) { return {Act::geometry_is, x, y, width, height}; }

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Every case starts with the window shown at 100,100, 1200 x 800, reported once.
const std::vector<Step> START = {wm(100, 100, 1200, 800), wait(150, {"resized 1200x800", "moved 100,100"})};

const Case CASES[] = {
    {"a burst of reports is reported once, when it has been quiet for 150 ms",
     {wm(101, 100, 1200, 800), wait(100), wm(140, 100, 1200, 800), wait(100), wm(150, 120, 1000, 700),
      wait(149), wait(1, {"resized 1000x700", "moved 150,120"})}},
    {"a report that changes nothing is not reported again",
     {wm(100, 100, 1200, 800), wait(500), wm(100, 100, 1100, 800), wait(150, {"resized 1100x800"})}},
    {"openbox's maximise at -1,-1 and then at 0,0 is one move and one resize",
     {maximizes({"maximize"}), wm(-1, -1, 1920, 1050), wm_maximized(true), wait(60), wm(0, 0, 1920, 1050),
      wait(150, {"resized 1920x1050", "moved 0,0"}), wait(3000)}},
    {"a maximise is held back until the window manager says the window is maximised",
     {maximizes({"maximize"}), wm(0, 0, 1920, 1050), wait(150), wm_maximized(true), wm(0, 0, 1920, 1050),
      wait(150, {"resized 1920x1050", "moved 0,0"})}},
    {"a maximise after a resize and a move waits until the window manager has applied them",
     {resizes(1000, 700), moves(50, 60), maximizes({}),
      // The window manager first reports the old geometry once more...
      wm(100, 100, 1200, 800), wait(150),
      // ...then the requested one: now the maximise goes out.
      wm(50, 60, 1000, 700), wait(150, {"maximize"}), wm_maximized(true), wm(0, 0, 1920, 1050),
      wait(150, {"resized 1920x1050", "moved 0,0"})}},
    {"hide, move while hidden, show: the kept geometry is reported and restored",
     {hides(), geometry_is(100, 100, 1200, 800),
      // GTK reports a hidden window at its default placement.
      wm(360, 140, 1200, 800), wait(150), geometry_is(100, 100, 1200, 800), moves(300, 200), resizes(1000, 700),
      geometry_is(300, 200, 1000, 700), wm(360, 140, 1200, 800), wait(150, {"resized 1000x700", "moved 300,200"}),
      shows({"move to 300,200"}), wm(300, 200, 1000, 700), wait(150), geometry_is(300, 200, 1000, 700),
      // Shown again, the window's geometry is the window manager's once more.
      wm(310, 200, 1000, 700), wait(150, {"moved 310,200"}), geometry_is(310, 200, 1000, 700)}},
    {"a window shown without having been hidden is not moved",
     {shows({}), wm(100, 100, 1200, 800), wait(150)}},
    {"a restore the window manager answers late: after 2 s the settle gives up, the late answer is reported",
     {moves(50, 60), resizes(1000, 700), wm(100, 100, 1200, 800), wait(150), wait(1849), wait(1),
      wait(500), wm(55, 60, 1000, 700), wait(150, {"resized 1000x700", "moved 55,60"})}},
    {"each request of a settle restarts its 2 s limit",
     {moves(50, 60), wait(1500), resizes(1000, 700), wm(52, 60, 1200, 800), wait(150), wait(1849),
      wait(1, {"moved 52,60"})}},
    {"a maximise that waited for a move the window manager changed goes out when the limit ends, in a new settle",
     {moves(50, 60), maximizes({}), wm(55, 60, 1200, 800), wait(150), wait(1849), wait(1, {"maximize"}),
      wm_maximized(true), wm(0, 0, 1920, 1050), wait(150, {"resized 1920x1050", "moved 0,0"})}},
    {"a window manager that never maximises is waited for no longer than 2 s",
     {maximizes({"maximize"}), wm(100, 100, 1200, 800), wait(150), wm(105, 100, 1200, 800), wait(1849),
      wait(1, {"moved 105,100"})}},
    {"a maximise the window manager answers as the limit ends: openbox's -1,-1 and 0,0 are one report, when quiet",
     {maximizes({"maximize"}), wait(1950), wm(-1, -1, 1920, 1050), wm_maximized(true), wait(50), wait(10),
      wm(0, 0, 1920, 1050), wait(149), wait(1, {"resized 1920x1050", "moved 0,0"})}},
    {"a restore the window manager answers as the limit ends: the burst is reported once, when quiet",
     {moves(50, 60), resizes(1000, 700), wait(1950), wm(55, 60, 1000, 700), wait(50), wait(10),
      wm(56, 60, 1000, 700), wait(149), wait(1, {"resized 1000x700", "moved 56,60"})}},
    {"a maximise whose -1,-1 is read before its notification: the notifications are waited for, once",
     {maximizes({"maximize"}), wm(309, 169, 1920, 1061), wm_maximized(true), wait(100),
      wm_ahead_of_notification(-1, -1, 1920, 1061), wait(50), wait(5), wm(0, 0, 1920, 1061), wait(149),
      wait(1, {"resized 1920x1061", "moved 0,0"})}},
    {"a geometry that changes without a notification is reported after one more quiet time",
     {wm(110, 100, 1200, 800), wm_ahead_of_notification(120, 100, 1200, 800), wait(150), wait(149),
      wait(1, {"moved 120,100"})}},
    {"a move while hidden does not start a settle",
     {hides(), moves(300, 200), maximizes({"maximize"}), wm_maximized(true), wm(0, 0, 1920, 1050),
      wait(150, {"moved 300,200"})}},
};

class WindowGeometryTrackerTest : public testing::TestWithParam<Case> {};

TEST_P(WindowGeometryTrackerTest, Reports) {
  auto clock = std::make_shared<fake::FakeClock>();
  ScriptedWindow window;
  WindowGeometryTracker tracker(window, clock, [](std::function<void()> job) { job(); });
  std::vector<Step> steps = START;
  steps.insert(steps.end(), GetParam().steps.begin(), GetParam().steps.end());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    window.log.clear();
    switch (step.act) {
      case Act::wm_reports:
        window.geometry = WindowGeometry{PhysicalPosition{step.a, step.b},
                                         PhysicalSize{static_cast<std::uint32_t>(step.c),
                                                      static_cast<std::uint32_t>(step.d)}};
        tracker.configured();
        break;
      case Act::wm_places:
        window.geometry = WindowGeometry{PhysicalPosition{step.a, step.b},
                                         PhysicalSize{static_cast<std::uint32_t>(step.c),
                                                      static_cast<std::uint32_t>(step.d)}};
        break;
      case Act::wm_maximized:
        window.maximized = step.a != 0;
        break;
      case Act::wait_ms:
        clock->advance(std::chrono::milliseconds(step.a));
        break;
      case Act::program_moves:
        tracker.moving(PhysicalPosition{step.a, step.b}, PhysicalPosition{step.a, step.b});
        break;
      case Act::program_resizes:
        tracker.resizing(PhysicalSize{static_cast<std::uint32_t>(step.c), static_cast<std::uint32_t>(step.d)});
        break;
      case Act::program_maximizes:
        if (tracker.maximizing()) window.send_maximize();
        break;
      case Act::program_hides:
        tracker.hiding();
        window.visible = false;
        break;
      case Act::program_shows:
        if (auto at = tracker.showing()) {
          window.log.push_back("move to " + std::to_string(at->x) + "," + std::to_string(at->y));
        }
        window.visible = true;
        break;
      case Act::geometry_is: {
        const WindowGeometry seen = tracker.geometry();
        EXPECT_EQ(seen.position, (PhysicalPosition{step.a, step.b}));
        EXPECT_EQ(seen.size, (PhysicalSize{static_cast<std::uint32_t>(step.c), static_cast<std::uint32_t>(step.d)}));
        break;
      }
    }
    EXPECT_EQ(window.log, step.then);
  }
}

INSTANTIATE_TEST_SUITE_P(ReportSequences, WindowGeometryTrackerTest, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) { return "case_" + std::to_string(info.index); });

TEST(WindowGeometryTracker, AWakeUpPostedBeforeTheTrackerWentDoesNothing) {
  auto clock = std::make_shared<fake::FakeClock>();
  ScriptedWindow window;
  std::vector<std::function<void()>> posted;
  {
    WindowGeometryTracker tracker(window, clock, [&](std::function<void()> job) { posted.push_back(std::move(job)); });
    tracker.configured();
    clock->advance(150ms);
    ASSERT_EQ(posted.size(), 1u);
  }
  posted.front()();
  EXPECT_TRUE(window.log.empty());
}

TEST(WindowGeometryTracker, AStaleWakeUpWaitsForTheLaterDeadline) {
  // A wake-up of a quiet time that a later report restarted (already posted
  // when the report came) finds nothing due.
  auto clock = std::make_shared<fake::FakeClock>();
  ScriptedWindow window;
  window.geometry = WindowGeometry{PhysicalPosition{1, 2}, PhysicalSize{3, 4}};
  std::vector<std::function<void()>> posted;
  WindowGeometryTracker tracker(window, clock, [&](std::function<void()> job) { posted.push_back(std::move(job)); });
  tracker.configured();
  clock->advance(150ms);
  tracker.configured();
  ASSERT_EQ(posted.size(), 1u);
  posted.front()();
  EXPECT_TRUE(window.log.empty());
  clock->advance(150ms);
  ASSERT_EQ(posted.size(), 2u);
  posted.back()();
  EXPECT_EQ(window.log, (std::vector<std::string>{"resized 3x4", "moved 1,2"}));
}

}  // namespace
}  // namespace corvelle::platform
