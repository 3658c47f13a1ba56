// The window-state service on the fake platform: loading at set-up, the
// restore at window creation (monitors and corners, the maximised record, the
// order of the steps), tracking, the refresh on a close request, and the file
// written by the exit event only.
#include <gtest/gtest.h>
#include <stdlib.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "config/built_in_context.h"
#include "window_state_support.h"

namespace corvelle::services {
namespace {

using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using testing::main_record_file;
using testing::read_text;
using testing::WindowEcho;
using testing::WindowStateTest;
using testing::write_text;
using Strings = std::vector<std::string>;

const Monitor PRIMARY{"\\\\.\\DISPLAY1", {0, 0}, {1920, 1080}, 1.0};
const Monitor LEFT_OF_PRIMARY{"\\\\.\\DISPLAY2", {-1280, 0}, {1280, 1024}, 1.0};

// The main window as the fixture opens it: 1440 x 900, centred on the fake's
// 1920 x 1080 monitor.
const SavedWindowRecord AS_CONFIGURED{.width = 1440, .height = 900, .x = 240, .y = 90};

// A saved record that differs from the configured window in every way the
// restore applies but maximising.
const SavedWindowRecord UNDECORATED_FULL_SCREEN{.width = 1000,
                                                .height = 700,
                                                .x = 100,
                                                .y = 50,
                                                .prev_x = 60,
                                                .prev_y = 40,
                                                .visible = false,
                                                .decorated = false,
                                                .fullscreen = true};
// Maximised on the primary monitor; before maximising it stood at 300,200.
const SavedWindowRecord MAXIMISED{
    .width = 1200, .height = 800, .prev_x = 300, .prev_y = 200, .maximized = true};

// The table's own names for its rows (letters only), in test names; each
// row's PrintTo lists it by that name rather than by its bytes.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

TEST_F(WindowStateTest, FirstRunRecordsThePresentStateAndWritesItAtExit) {
  ASSERT_FALSE(std::filesystem::exists(config_folder()));
  start();
  EXPECT_TRUE(service->window_states().empty());
  open_main_window();

  // Nothing was applied: the window is as configured (centred 1440 x 900),
  // and that is its record.
  EXPECT_EQ(window_actions(), Strings{});
  EXPECT_EQ(record(), AS_CONFIGURED);
  EXPECT_FALSE(std::filesystem::exists(state_file()));  // nothing written during the run

  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(read_text(state_file()),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1440,\n"
            "    \"height\": 900,\n"
            "    \"x\": 240,\n"
            "    \"y\": 90,\n"
            "    \"prev_x\": 0,\n"
            "    \"prev_y\": 0,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
}

TEST_F(WindowStateTest, TheFolderIsNamedByTheConfiguredBundleIdentifier) {
  auto context = std::make_shared<BuiltInContext>();
  context->app_settings.identity.identifier = "org.example.other";
  start({}, WindowEcho::off, context);
  open_main_window();
  quit();
  EXPECT_TRUE(std::filesystem::exists(roaming.path() / "org.example.other" / ".window-state.json"));
  EXPECT_FALSE(std::filesystem::exists(config_folder()));
}

// A file that holds no saved state of the window: what the set-up read of it
// is not applied, the window opens as configured, the file is left alone
// during the run and replaced at exit.
struct NoSavedStateCase {
  const char* name;
  std::string file;
  WindowStateMap read;  // what the set-up took from the file
};
void PrintTo(const NoSavedStateCase& c, std::ostream* os) { *os << c.name; }

class WindowStateNoSavedStateTest : public WindowStateTest,
                                    public ::testing::WithParamInterface<NoSavedStateCase> {};

TEST_P(WindowStateNoSavedStateTest, TheWindowOpensAsConfiguredAndTheExitWritesItsRecord) {
  const NoSavedStateCase& c = GetParam();
  write_text(state_file(), c.file);
  start();
  EXPECT_EQ(service->window_states(), c.read);
  open_main_window();
  EXPECT_EQ(window_actions(), Strings{});
  EXPECT_EQ(record(), AS_CONFIGURED);
  EXPECT_EQ(read_text(state_file()), c.file);
  quit();
  EXPECT_EQ(saved_record(), AS_CONFIGURED);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindowStateNoSavedStateTest,
    ::testing::Values(
        // A zero size and position count as no saved state.
        NoSavedStateCase{"ADefaultRecord", main_record_file(DEFAULT_WINDOW_RECORD),
                         WindowStateMap{{"main", DEFAULT_WINDOW_RECORD}}},
        // A file the reader rejects is ignored as a whole.
        NoSavedStateCase{"ARejectedFile",
                         "{\"main\": {\"width\": -1440, \"height\": 900, \"x\": 0, \"y\": 0, "
                         "\"prev_x\": 0, \"prev_y\": 0, \"maximized\": false, \"visible\": true, "
                         "\"decorated\": true, \"fullscreen\": false}}",
                         {}}),
    case_name<NoSavedStateCase>);

// The restore's steps for a saved record, in their order: decorations, the
// place (only when a corner lies on a monitor; a maximised record's place
// from before maximising), the size, maximising, full screen.
struct RestoreOrderCase {
  const char* name;
  std::vector<Monitor> monitors;
  SavedWindowRecord saved;
  Strings actions;
};
void PrintTo(const RestoreOrderCase& c, std::ostream* os) { *os << c.name; }

class WindowStateRestoreOrderTest : public WindowStateTest,
                                    public ::testing::WithParamInterface<RestoreOrderCase> {};

TEST_P(WindowStateRestoreOrderTest, AppliesTheSavedRecordStepByStep) {
  const RestoreOrderCase& c = GetParam();
  fake->set_monitors(c.monitors);
  write_text(state_file(), main_record_file(c.saved));
  start();
  open_main_window();
  EXPECT_EQ(window_actions(), c.actions);
}

INSTANTIATE_TEST_SUITE_P(
    Records, WindowStateRestoreOrderTest,
    ::testing::Values(RestoreOrderCase{"AnUndecoratedFullScreenRecord",
                                       {PRIMARY},
                                       UNDECORATED_FULL_SCREEN,
                                       {"set_decorations false", "set_outer_position 100,50",
                                        "set_inner_size 1000x700", "set_fullscreen true"}},
                      RestoreOrderCase{
                          "AMaximisedRecord",
                          {PRIMARY},
                          MAXIMISED,
                          {"set_decorations true", "set_outer_position 300,200",
                           "set_inner_size 1200x800", "maximize", "set_fullscreen false"}},
                      // Off every monitor: sized and maximised where it opens.
                      RestoreOrderCase{"AMaximisedRecordOffEveryMonitor",
                                       {PRIMARY},
                                       {.width = 1200,
                                        .height = 800,
                                        .x = -5000,
                                        .prev_x = 300,
                                        .prev_y = 200,
                                        .maximized = true},
                                       {"set_decorations true", "set_inner_size 1200x800",
                                        "maximize", "set_fullscreen false"}}),
    case_name<RestoreOrderCase>);

TEST_F(WindowStateTest, AppliesASavedRecordButNeverTheVisibility) {
  const SavedWindowRecord saved = UNDECORATED_FULL_SCREEN;
  write_text(state_file(), main_record_file(saved));
  start();
  open_main_window();
  // The steps and their order: WindowStateRestoreOrderTest.
  auto w = snapshot();
  EXPECT_EQ(w.position, (PhysicalPosition{100, 50}));
  EXPECT_EQ(w.inner_size, (PhysicalSize{1000, 700}));
  EXPECT_FALSE(w.decorated);
  EXPECT_TRUE(w.fullscreen);
  EXPECT_TRUE(w.visible);  // "visible": false is carried, not applied
  EXPECT_EQ(record(), saved);

  // At exit the record is refreshed from the window; "visible" stays as read.
  quit();
  EXPECT_EQ(saved_record(), saved);
}

TEST(WindowStateRestore, PlacesTheWindowOnlyWhenACornerLiesOnAMonitor) {
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    std::int32_t x, y;
    std::uint32_t width, height;
    bool placed;
  };
  const std::vector<Case> cases = {
      {"inside", {PRIMARY}, 100, 100, 800, 600, true},
      {"only the top-left corner on", {PRIMARY}, 1900, 1000, 800, 600, true},
      {"only the bottom-right corner on", {PRIMARY}, -700, -500, 800, 600, true},
      {"bottom-right corner on the top-left pixel", {PRIMARY}, -800, -600, 800, 600, true},
      {"off every monitor (a removed monitor)", {PRIMARY}, -3000, 200, 800, 600, false},
      {"top-left corner on the right edge", {PRIMARY}, 1920, 100, 800, 600, false},
      {"top-left corner on the bottom edge", {PRIMARY}, 100, 1080, 800, 600, false},
      {"one pixel inside the right edge", {PRIMARY}, 1919, 100, 800, 600, true},
      {"right corners on the left edge of nothing", {PRIMARY}, -801, 100, 800, 600, false},
      {"on a monitor at negative coordinates",
       {PRIMARY, LEFT_OF_PRIMARY},
       -3000,
       100,
       1800,
       600,
       true},
      {"below the left monitor, beside the primary's bottom",
       {PRIMARY, LEFT_OF_PRIMARY},
       -1000,
       1024,
       800,
       600,
       false},
      {"no monitors", {}, 100, 100, 800, 600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder scratch;
    auto fake = std::make_shared<platform::fake::FakePlatform>();
    fake->set_monitors(c.monitors);
    fake->set_known_folder(platform::KnownFolder::roaming_app_data, scratch.path());
    write_text(scratch.path() / BUNDLE_IDENTIFIER / ".window-state.json",
               main_record_file({.width = c.width, .height = c.height, .x = c.x, .y = c.y}));
    auto service = std::make_shared<WindowStateService>();
    framework::AppBuilder builder = framework::AppBuilder::with_defaults();
    builder.register_plugin("window-state", service);
    auto app = framework::build_app_with_settings(std::move(builder), {}, nullptr, fake);
    ASSERT_TRUE(app.ok());
    // Without a running loop the test thread is the event-loop thread.
    framework::WebWindowBuilder window;
    window.label = "main";
    window.window.inner_size = {1440, 900};
    window.window.position = platform::LogicalPosition{10, 20};
    window.web_view.start_url = "https://corvelle.test/desktop";
    ASSERT_TRUE(framework::build_web_window(app.value().context(), std::move(window)).ok());
    auto w = *fake->window(fake->window_ids().back());
    EXPECT_EQ(w.position, (c.placed ? PhysicalPosition{c.x, c.y} : PhysicalPosition{10, 20}));
    // The size and flags are restored either way.
    EXPECT_EQ(w.inner_size, (PhysicalSize{c.width, c.height}));
  }
}

TEST_F(WindowStateTest, AMaximisedRecordKeepsItsEarlierPlaceThroughTheRun) {
  const SavedWindowRecord maximised = MAXIMISED;
  write_text(state_file(), main_record_file(maximised));
  start();
  open_main_window();
  // Placed at its earlier place, sized, then maximised:
  // WindowStateRestoreOrderTest.
  EXPECT_TRUE(snapshot().maximized);

  // A window manager that answers the restore later reports the maximised
  // window at its maximised place once more: that is no move, and the place
  // from before maximising stays. A real move of the maximised window counts.
  fake->move_window(window_id, {0, 0});
  EXPECT_EQ(record(), maximised);

  // At exit the maximised window keeps the size and place from before.
  quit();
  EXPECT_EQ(saved_record(), maximised);
}

TEST_F(WindowStateTest, AMaximisedWindowMovedElsewhereRecordsTheMove) {
  write_text(state_file(), main_record_file(MAXIMISED));
  start();
  open_main_window();
  fake->move_window(window_id, {1920, 0});
  EXPECT_EQ(record(),
            (SavedWindowRecord{.width = 1200, .height = 800, .x = 1920, .maximized = true}));
  // Not maximised, a report of the same place is a move as any other (the
  // echo of a resize, as Windows sends it).
  fake->set_window_flags(window_id, std::nullopt, false);
  fake->move_window(window_id, {1920, 0});
  EXPECT_EQ(record(),
            (SavedWindowRecord{
                .width = 1200, .height = 800, .x = 1920, .prev_x = 1920, .maximized = true}));
}

TEST_F(WindowStateTest, TracksMovesAndResizesButNotWhileMinimisedOrResizesWhileMaximised) {
  start();
  open_main_window();
  fake->move_window(window_id, {50, 60});
  fake->resize_window(window_id, {1300, 850});
  EXPECT_EQ(record(),
            (SavedWindowRecord{
                .width = 1300, .height = 850, .x = 50, .y = 60, .prev_x = 240, .prev_y = 90}));

  // Maximised: the move to the monitor's corner is recorded (prev_x and
  // prev_y keep the place from before), the maximised size is not.
  fake->set_window_flags(window_id, std::nullopt, true);
  fake->move_window(window_id, {0, 0});
  fake->resize_window(window_id, {1920, 1040});
  EXPECT_EQ(record(),
            (SavedWindowRecord{.width = 1300, .height = 850, .prev_x = 50, .prev_y = 60}));

  // Minimised: neither the move nor the resize that come with it.
  fake->set_window_flags(window_id, true, false);
  fake->move_window(window_id, {-32000, -32000});
  fake->resize_window(window_id, {160, 28});
  EXPECT_EQ(record(),
            (SavedWindowRecord{.width = 1300, .height = 850, .prev_x = 50, .prev_y = 60}));

  // Restored from the minimised state, maximised still: the saved file keeps
  // the size from before maximising.
  fake->set_window_flags(window_id, false, true);
  quit();
  EXPECT_EQ(saved_record(),
            (SavedWindowRecord{
                .width = 1300, .height = 850, .prev_x = 50, .prev_y = 60, .maximized = true}));
}

TEST_F(WindowStateTest, AFailedMaximisedOrMinimisedTestCountsAsFalse) {
  start();
  open_main_window();
  fake->set_window_flags(window_id, std::nullopt, true);
  fake->fail_window_operation("is_maximized", platform::os_error(1400));
  fake->resize_window(window_id, {1500, 950});
  EXPECT_EQ(record()->width, 1500u);
  fake->set_window_flags(window_id, true, std::nullopt);
  fake->fail_window_operation("is_minimized", platform::os_error(1400));
  fake->move_window(window_id, {7, 8});
  EXPECT_EQ(record()->x, 7);
}

TEST_F(WindowStateTest, TheRestoresOwnMovesAndResizesAreSkippedAndLaterOnesCount) {
  // Windows reports WM_MOVE and WM_SIZE from inside the restore's own calls;
  // the echo platform does the same. A restore of a window that is tracked
  // already must not take them for the user's: prev_x and prev_y would become
  // the restored place, and the size the one before the restore.
  write_text(state_file(),
             main_record_file(
                 {.width = 1000, .height = 700, .x = 100, .y = 50, .prev_x = 60, .prev_y = 40}));
  start({}, WindowEcho::on);
  auto window = open_main_window();
  EXPECT_EQ(record(),
            (SavedWindowRecord{
                .width = 1000, .height = 700, .x = 100, .y = 50, .prev_x = 60, .prev_y = 40}));
  fake->move_window(window_id, {500, 400});
  EXPECT_EQ(record(),
            (SavedWindowRecord{
                .width = 1000, .height = 700, .x = 500, .y = 400, .prev_x = 100, .prev_y = 50}));

  for (SavedStateMask mask : {SHELL_SAVED_STATE_MASK, SHELL_SAVED_STATE_MASK | SAVE_VISIBLE}) {
    bool restored = false;
    ASSERT_TRUE(framework::run_on_event_loop(
        context(), [&] { restored = service->restore_window_state(window, mask).ok(); }));
    EXPECT_TRUE(restored);
    EXPECT_EQ(record(),
              (SavedWindowRecord{
                  .width = 1000, .height = 700, .x = 500, .y = 400, .prev_x = 100, .prev_y = 50}));
  }
  EXPECT_EQ(snapshot().position, (PhysicalPosition{500, 400}));

  // After the restore the lock is free again: a resize made the same way
  // (with its echoed move) counts.
  ASSERT_TRUE(framework::set_window_inner_size(window, PhysicalSize{1111, 777}).ok());
  fake->wait_until_idle();
  EXPECT_EQ(record(),
            (SavedWindowRecord{
                .width = 1111, .height = 777, .x = 500, .y = 400, .prev_x = 500, .prev_y = 400}));
}

TEST_F(WindowStateTest, RestoringWithTheVisibilityBitShowsAndFocusesTheWindow) {
  write_text(state_file(), main_record_file({.width = 1000, .height = 700, .x = 100, .y = 50}));
  start({".window-state.json", SHELL_SAVED_STATE_MASK | SAVE_VISIBLE});
  auto options = main_window_options();
  options.visible = false;
  options.focus = false;
  open_main_window(options);
  EXPECT_EQ(window_actions(),
            (Strings{"set_decorations true", "set_outer_position 100,50", "set_inner_size 1000x700",
                     "set_fullscreen false", "show", "focus"}));
}

TEST_F(WindowStateTest, ASideOfZeroIsAppliedFromTheFileButNeverStoredByARefresh) {
  write_text(state_file(), main_record_file({.width = 0, .height = 500, .x = 100, .y = 100}));
  start();
  open_main_window();
  EXPECT_EQ(snapshot().inner_size, (PhysicalSize{0, 500}));

  // The window reports a side of 0 (changed without an event): the refresh
  // at the close request and at exit keeps the size from before.
  auto window = *framework::find_web_window(context(), "main");
  fake->resize_window(window_id, {900, 600});
  ASSERT_TRUE(framework::set_window_inner_size(window, PhysicalSize{0, 400}).ok());
  ASSERT_TRUE(framework::set_window_outer_position(window, PhysicalPosition{30, 40}).ok());
  EXPECT_TRUE(fake->request_window_close(window_id));
  EXPECT_EQ(record(), (SavedWindowRecord{.width = 900, .height = 600, .x = 30, .y = 40}));
  quit();
  auto saved = saved_record();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->width, 900u);
  EXPECT_EQ(saved->height, 600u);
}

TEST_F(WindowStateTest, AFirstRecordKeepsASideOfZero) {
  start();
  auto options = main_window_options();
  options.inner_size = {0, 600};
  open_main_window(options);
  EXPECT_EQ(record()->width, 0u);
  EXPECT_EQ(record()->height, 600u);
}

TEST_F(WindowStateTest, ACloseRequestRefreshesTheRecord) {
  start();
  auto window = open_main_window();
  // Changes that raised no event (as a window manager may make them).
  ASSERT_TRUE(framework::set_window_outer_position(window, PhysicalPosition{11, 22}).ok());
  ASSERT_TRUE(framework::set_window_inner_size(window, PhysicalSize{1280, 720}).ok());
  ASSERT_TRUE(framework::set_window_decorations(window, false).ok());
  ASSERT_TRUE(framework::set_window_fullscreen(window, true).ok());
  EXPECT_EQ(record(), AS_CONFIGURED);
  EXPECT_TRUE(fake->request_window_close(window_id));  // the shell's hook hides it
  EXPECT_FALSE(snapshot().visible);
  // prev_x and prev_y are not touched by a refresh.
  EXPECT_EQ(
      record(),
      (SavedWindowRecord{
          .width = 1280, .height = 720, .x = 11, .y = 22, .decorated = false, .fullscreen = true}));
}

TEST_F(WindowStateTest, AClosedWindowKeepsTheRecordOfItsCloseRequest) {
  hide_on_close = false;  // the close goes through and destroys the window
  start();
  auto window = open_main_window();
  ASSERT_TRUE(framework::set_window_outer_position(window, PhysicalPosition{11, 22}).ok());
  EXPECT_FALSE(fake->request_window_close(window_id));
  fake->wait_until_idle();
  EXPECT_FALSE(framework::find_web_window(context(), "main").has_value());
  quit();
  EXPECT_EQ(saved_record(), (SavedWindowRecord{.width = 1440, .height = 900, .x = 11, .y = 22}));
}

TEST_F(WindowStateTest, ExtraKeysAreSkippedAndGoneAfterTheNextSave) {
  write_text(state_file(),
             "{\"main\": {\"width\": 1000, \"height\": 700, \"x\": 100, \"y\": 50, \"prev_x\": 0,"
             " \"prev_y\": 0, \"maximized\": false, \"visible\": true, \"decorated\": true,"
             " \"fullscreen\": false, \"monitor\": \"DISPLAY2\", \"zoom\": [1, 2]},\n"
             " \"tools\": {\"width\": 300, \"height\": 200, \"x\": 5, \"y\": 6, \"prev_x\": 1,"
             " \"prev_y\": 2, \"maximized\": false, \"visible\": false, \"decorated\": true,"
             " \"fullscreen\": false, \"pinned\": true}}");
  start();
  open_main_window();
  fake->move_window(window_id, {120, 70});
  quit();
  // A window that did not open this run keeps its record as it was read.
  EXPECT_EQ(read_text(state_file()),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1000,\n"
            "    \"height\": 700,\n"
            "    \"x\": 120,\n"
            "    \"y\": 70,\n"
            "    \"prev_x\": 100,\n"
            "    \"prev_y\": 50,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  },\n"
            "  \"tools\": {\n"
            "    \"width\": 300,\n"
            "    \"height\": 200,\n"
            "    \"x\": 5,\n"
            "    \"y\": 6,\n"
            "    \"prev_x\": 1,\n"
            "    \"prev_y\": 2,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": false,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
}

#ifndef _WIN32
// A named pipe where the file should be (no one writes to it): the start does
// not wait for it, the run has no saved state, and the pipe is still there,
// not replaced, after the exit.
TEST_F(WindowStateTest, ANamedPipeAtTheFilesPlaceHoldsNothingUpAndIsLeftAlone) {
  std::filesystem::create_directories(config_folder());
  ASSERT_EQ(::mkfifo(state_file().c_str(), 0600), 0);
  std::atomic<bool> started{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (started) return;
    ADD_FAILURE() << "the start waits for the named pipe";
    // A writer that writes nothing lets the waiting reader go.
    const int writer = ::open(state_file().c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  });
  start();
  started = true;
  watchdog.join();
  EXPECT_TRUE(service->window_states().empty());
  open_main_window();
  EXPECT_EQ(window_actions(), Strings{});
  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(std::filesystem::status(state_file()).type(), std::filesystem::file_type::fifo);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config_folder()),
                          std::filesystem::directory_iterator()),
            1);
}
#endif

// A failed step ends the restore; the window is tracked all the same.
struct FailedRestoreCase {
  const char* name;
  SavedWindowRecord saved;
  std::function<void(platform::fake::FakePlatform&)> fail;
  Strings actions;  // the restore's steps up to the failed one
};
void PrintTo(const FailedRestoreCase& c, std::ostream* os) { *os << c.name; }

class WindowStateFailedRestoreTest : public WindowStateTest,
                                     public ::testing::WithParamInterface<FailedRestoreCase> {};

TEST_P(WindowStateFailedRestoreTest, EndsTheRestoreAndTheWindowIsStillTracked) {
  const FailedRestoreCase& c = GetParam();
  write_text(state_file(), main_record_file(c.saved));
  c.fail(*fake);
  start();
  open_main_window();
  EXPECT_EQ(window_actions(), c.actions);
  fake->move_window(window_id, {5, 6});
  EXPECT_EQ(record()->x, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WindowStateFailedRestoreTest,
    ::testing::Values(FailedRestoreCase{"APlaceThatCannotBeSet",
                                        {.width = 1000,
                                         .height = 700,
                                         .x = 100,
                                         .y = 50,
                                         .maximized = true,
                                         .decorated = false,
                                         .fullscreen = true},
                                        [](platform::fake::FakePlatform& fake) {
                                          fake.fail_window_operation("set_outer_position",
                                                                     platform::os_error(1400));
                                        },
                                        {"set_decorations false",
                                         "set_outer_position 0,0 (failed)"}},
                      // Without the monitors the place cannot be judged: the restore ends
                      // after the decorations.
                      FailedRestoreCase{"AFailedMonitorQuery",
                                        {.width = 1000,
                                         .height = 700,
                                         .x = 100,
                                         .y = 50,
                                         .decorated = false,
                                         .fullscreen = true},
                                        [](platform::fake::FakePlatform& fake) {
                                          fake.fail_monitor_query(platform::os_error(5));
                                        },
                                        {"set_decorations false"}}),
    case_name<FailedRestoreCase>);

TEST_F(WindowStateTest, AFailedQueryOnTheFirstRunEntersTheDefaultRecordFilledAtExit) {
  fake->fail_window_operation("is_decorated", platform::os_error(1400));
  start();
  open_main_window();
  EXPECT_EQ(record(), DEFAULT_WINDOW_RECORD);
  // The default record is not a saved state; the exit's refresh fills it.
  quit();
  EXPECT_EQ(saved_record(), AS_CONFIGURED);
}

TEST_F(WindowStateTest, AFailedRefreshAtExitLeavesThePreviousFile) {
  const std::string previous = main_record_file({.width = 1000, .height = 700, .x = 100, .y = 50});
  write_text(state_file(), previous);
  start();
  open_main_window();
  fake->move_window(window_id, {120, 70});
  fake->fail_window_operation("is_fullscreen", platform::os_error(1400));
  quit();
  EXPECT_EQ(read_text(state_file()), previous);
}

TEST(WindowStateFolder, WithoutARoamingFolderNothingIsReadOrWritten) {
  auto fake = std::make_shared<platform::fake::FakePlatform>();  // knows no folder
  auto service = std::make_shared<WindowStateService>();
  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  builder.register_plugin("window-state", service);
  auto app = framework::build_app_with_settings(std::move(builder), {}, nullptr, fake);
  ASSERT_TRUE(app.ok());  // the set-up never fails
  EXPECT_TRUE(service->window_states().empty());
  auto path = service->window_state_file_path(app.value().context());
  ASSERT_TRUE(path.has_error());
  EXPECT_TRUE(
      service->save_window_states(app.value().context(), SHELL_SAVED_STATE_MASK).has_error());
}

TEST_F(WindowStateTest, AConfigurationFolderThatCannotBeMadeEndsTheSave) {
  write_text(roaming.path() / "placeholder", "x");
  std::filesystem::rename(roaming.path() / "placeholder", config_folder());  // a file, not a folder
  start();
  open_main_window();
  quit();
  EXPECT_TRUE(std::filesystem::is_regular_file(config_folder()));
  EXPECT_EQ(read_text(config_folder()), "x");
}

TEST_F(WindowStateTest, TheExitEventWritesTheFileOnceAfterTheRunsChanges) {
  start();
  open_main_window();
  fake->move_window(window_id, {10, 20});
  fake->resize_window(window_id, {1100, 800});
  EXPECT_FALSE(std::filesystem::exists(state_file()));
  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(saved_record(),
            (SavedWindowRecord{
                .width = 1100, .height = 800, .x = 10, .y = 20, .prev_x = 240, .prev_y = 90}));
  // The folder holds the file alone (the temporary file was renamed).
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(config_folder())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, Strings{".window-state.json"});
}

// The update installer's start ends the process at once (exit_process): the
// services' exit work does not run and the run's changes are lost.
TEST(WindowStateExit, AnImmediateProcessEndWritesNothing) {
  // Other tests of this program leave threads behind: the death test's child
  // is a fresh run of this program, which runs this test again from the
  // start and finds the parent's folder in the environment.
  constexpr const char* FOLDER_VARIABLE = "CORVELLE_WINDOW_STATE_EXIT_FOLDER";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::optional<testing::TempFolder> own;
  std::filesystem::path roaming;
  if (const char* given = std::getenv(FOLDER_VARIABLE)) {
    roaming = given;
  } else {
    own.emplace();
    roaming = own->path();
    testing::set_environment_variable(FOLDER_VARIABLE, roaming.string());
  }
  const auto file = roaming / BUNDLE_IDENTIFIER / ".window-state.json";
  const std::string previous = main_record_file({.width = 1000, .height = 700, .x = 100, .y = 50});
  if (own) write_text(file, previous);
  EXPECT_EXIT(
      {
        auto fake = std::make_shared<platform::fake::FakePlatform>();
        fake->set_known_folder(platform::KnownFolder::roaming_app_data, roaming);
        auto service = std::make_shared<WindowStateService>();
        framework::AppBuilder builder = framework::AppBuilder::with_defaults();
        builder.register_plugin("window-state", service);
        auto app = framework::build_app_with_settings(std::move(builder), {}, nullptr, fake);
        std::thread loop([&] { (void)app.value().run_return({}); });
        fake->wait_until_running();
        framework::WebWindowBuilder window;
        window.label = "main";
        window.web_view.start_url = "https://corvelle.test/desktop";
        (void)framework::build_web_window(app.value().context(), std::move(window));
        fake->move_window(fake->window_ids().back(), {300, 300});
        // The run did change the record; only the exit event would write it.
        if (service->window_states().at("main").x != 300) std::_Exit(9);
        framework::release_resources_before_exit(app.value().context());
        framework::exit_process(app.value().context(), 0);
      },
      ::testing::ExitedWithCode(0), "fake platform: exit_process\\(0\\)");
  GTEST_FLAG_SET(death_test_style, "fast");
  if (own) {
    testing::unset_environment_variable(FOLDER_VARIABLE);
    EXPECT_EQ(read_text(file), previous);
  }
}

}  // namespace
}  // namespace corvelle::services
