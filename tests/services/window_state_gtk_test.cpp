// The window-state service with the real gtk layer on a private X display:
// a program of the framework, the gtk layer and the service opens the main
// window, the window is moved and resized from outside (xdotool, as a user or
// window manager would), closed to the tray (hidden), the program quits
// through the event loop's exit, and the next start brings the window back at
// the geometry it had on screen. With a
// window manager on the display (openbox, when installed) a maximised window
// comes back maximised and returns to its earlier place when unmaximised.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../platform/gtk_test_support.h"
#include "config/build_settings.h"
#include "framework/app.h"
#include "framework/window.h"
#include "platform/gtk/gtk_platform.h"
#include "services/window_state.h"
#include "test_support/control_files.h"

namespace corvelle::services {
namespace {

namespace fs = std::filesystem;
namespace gtk_testing = platform::gtk::testing;
using namespace std::chrono_literals;

constexpr const char* CONTROL_FOLDER_VARIABLE = "CORVELLE_WINDOW_STATE_CONTROL";

// ---------------------------------------------------------------------------
// The program under test (run as a child process of the test).

// The window's geometry as the framework reports it.
nlohmann::json geometry_of(const framework::WebWindow& window) {
  auto position = framework::window_outer_position(window);
  auto size = framework::window_inner_size(window);
  auto maximized = framework::window_is_maximized(window);
  auto visible = framework::window_is_visible(window);
  if (position.has_error() || size.has_error() || maximized.has_error() || visible.has_error()) {
    return {{"error", true}};
  }
  return {{"x", position.value().x},
          {"y", position.value().y},
          {"width", size.value().width},
          {"height", size.value().height},
          {"maximized", maximized.value()},
          {"visible", visible.value()}};
}

// Carries out the parent's commands (test_support/control_files.h) from a
// thread of its own; the window requests it makes are carried out by the
// event loop. Ends the program with 3 when the commands or the window do not
// come.
void serve_commands(framework::AppContext app, fs::path control) {
  int code = 3;
  const bool served = test_support::serve_control_commands(
      control,
      [&](const std::string& command) -> test_support::ControlAnswer {
        std::optional<framework::WebWindow> window;
        const bool found = test_support::wait_until(
            [&] { return (window = framework::find_web_window(app, "main")).has_value(); }, 60s);
        if (!found)
          return {R"({"error": "no main window"})", test_support::ControlAnswer::Then::stop};
        if (command == "maximize") {
          (void)framework::maximize_window(*window);
        } else if (command == "unmaximize") {
          (void)framework::unmaximize_window(*window);
        } else if (command == "show") {
          (void)framework::show_window(*window);
        } else if (command == "quit") {
          code = 0;
          return {"{}", test_support::ControlAnswer::Then::stop};
        }
        return {geometry_of(*window).dump()};
      },
      180s);
  (void)framework::request_app_exit(app, served ? code : 3);
}

TEST(WindowStateOnGtkChild, Run) {
  auto role = gtk_testing::child_role();
  if (!role || *role != "window-state") GTEST_SKIP() << "run by WindowStateOnGtk";
  const char* control_text = std::getenv(CONTROL_FOLDER_VARIABLE);
  ASSERT_NE(control_text, nullptr);
  const fs::path control = control_text;

  platform::gtk::GtkPlatformSettings settings;
  settings.registry_file = control / "registry.json";
  settings.instance_folder = control;
  std::shared_ptr<platform::Platform> platform = platform::gtk::create_gtk_platform(settings);

  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  builder.register_plugin(std::string(WINDOW_STATE_SERVICE_NAME),
                          make_shell_window_state_service());
  // Close to the tray, as the shell does while its tray icon is shown: the
  // hook hides the window, before the service's own handler sees the close.
  builder.add_window_event_hook([](const framework::WebWindow& window,
                                   framework::WindowEventInfo& event) {
    if (event.kind != framework::WindowEventKind::close_requested) return;
    event.cancel_close();
    (void)framework::hide_window(window);
  });
  builder.set_setup_hook([](const framework::AppContext& app) -> framework::FrameworkResult<void> {
    // The main window as the shell configures it.
    framework::WebWindowBuilder window;
    window.label = "main";
    window.window.title = "Corvelle";
    window.window.inner_size = {1440, 900};
    window.window.min_inner_size = platform::LogicalSize{1024, 640};
    window.window.center = true;
    window.web_view.start_url = "about:blank";
    auto built = framework::build_web_window(app, std::move(window));
    if (built.has_error()) return make_error(std::move(built).error());
    return Ok{};
  });
  auto app = framework::build_app_with_settings(std::move(builder), {}, nullptr, platform);
  ASSERT_TRUE(app.ok()) << app.error().text();
  std::thread commands(serve_commands, app.value().context(), control);
  int code = app.value().run_return({});
  commands.join();
  EXPECT_EQ(code, 0);
}

// ---------------------------------------------------------------------------
// The test.

// One run of the program, driven through its command files.
using gtk_testing::PrivateDisplay;

class ProgramRun {
 public:
  ProgramRun(const PrivateDisplay& display, const fs::path& home, const fs::path& control)
      : control_(control) {
    pid_ = gtk_testing::spawn(
        {gtk_testing::self_path(), "--gtest_filter=WindowStateOnGtkChild.Run", "--gtest_brief=1"},
        {{"CORVELLE_GTK_CHILD", "window-state"},
         {CONTROL_FOLDER_VARIABLE, control_.folder().string()},
         {"DISPLAY", display.name()},
         {"XDG_CONFIG_HOME", (home / "config").string()},
         {"XDG_DATA_HOME", (home / "data").string()},
         {"XDG_CACHE_HOME", (home / "cache").string()}});
  }
  ~ProgramRun() {
    if (pid_ > 0) (void)gtk_testing::wait_child(pid_, 1ms);
  }

  // Sends a command and waits for its answer.
  std::optional<nlohmann::json> command(const std::string& text,
                                        std::chrono::milliseconds limit = 90s) {
    auto answer = control_.send(text, limit);
    if (!answer) return std::nullopt;
    return nlohmann::json::parse(*answer, nullptr, false);
  }

  // The geometry once it holds still (two equal answers 300 ms apart) and
  // meets `wanted`; the last answer when the time is up.
  nlohmann::json settled_geometry(const std::function<bool(const nlohmann::json&)>& wanted,
                                  std::chrono::milliseconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    nlohmann::json previous;
    for (;;) {
      auto answer = command("geometry");
      if (!answer) return {};
      if (*answer == previous && wanted(*answer)) return *answer;
      if (std::chrono::steady_clock::now() > deadline) return *answer;
      previous = *answer;
      std::this_thread::sleep_for(300ms);
    }
  }

  // Quits through the event loop; the program's exit status.
  int quit() {
    if (!command("quit")) return -1;
    int status = gtk_testing::wait_child(pid_, 60s);
    pid_ = -1;
    return status;
  }

 private:
  test_support::ControlSender control_;
  pid_t pid_ = -1;
};

// Asks the window to close as its title bar's close button does.
void request_close(const PrivateDisplay& display, const std::string& window_id) {
  display.run("python3 '" +
              (fs::path(CORVELLE_SOURCE_DIR) / "tests/e2e/close_request.py").string() + "' " +
              window_id);
}

bool same_place(const nlohmann::json& a, const nlohmann::json& b) {
  return a.value("x", -1) == b.value("x", -2) && a.value("y", -1) == b.value("y", -2) &&
         a.value("width", -1) == b.value("width", -2) &&
         a.value("height", -1) == b.value("height", -2);
}

std::optional<SavedWindowRecord> saved_main_record(const fs::path& file) {
  auto states = read_window_state_file(file);
  if (states.has_error() || !states.value().contains("main")) return std::nullopt;
  return states.value().at("main");
}

TEST(WindowStateOnGtk, TheWindowComesBackAtItsSavedGeometry) {
  if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs Xvfb and xdotool";
  }
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  gtk_testing::TempDir home;
  const fs::path control = home.path() / "control";
  const fs::path file = home.path() / "config" / BUNDLE_IDENTIFIER / ".window-state.json";

  // First run: no file; the window opens as configured and is then moved and
  // resized from outside.
  nlohmann::json moved;
  {
    ProgramRun run(display, home.path(), control);
    auto opened = run.settled_geometry(
        [](const auto& g) { return g.value("width", 0) == 1440 && g.value("height", 0) == 900; });
    ASSERT_EQ(opened.value("width", 0), 1440) << opened.dump();
    EXPECT_FALSE(fs::exists(file));
    std::string ids = display.run("xdotool search --name '^Corvelle$'");
    ASSERT_FALSE(ids.empty());
    std::string id = ids.substr(0, ids.find('\n'));
    display.run("xdotool windowmove " + id + " 310 170");
    display.run("xdotool windowsize " + id + " 1210 730");
    moved = run.settled_geometry([&](const auto& g) {
      return g.value("width", 0) == 1210 && g.value("height", 0) == 730 && !same_place(g, opened);
    });
    ASSERT_EQ(moved.value("width", 0), 1210) << moved.dump();
    ASSERT_EQ(moved.value("height", 0), 730) << moved.dump();
    ASSERT_FALSE(same_place(moved, opened)) << moved.dump();

    // Closed to the tray: hidden, and still where it was on screen.
    request_close(display, id);
    auto hidden = run.settled_geometry([](const auto& g) { return !g.value("visible", true); });
    ASSERT_FALSE(hidden.value("visible", true)) << hidden.dump();
    EXPECT_TRUE(same_place(hidden, moved)) << hidden.dump() << " on screen " << moved.dump();
    // Shown again (the tray's "Open"), it comes back there, and is closed
    // to the tray again before quitting, the commonest way to end the shell.
    ASSERT_TRUE(run.command("show").has_value());
    auto shown = run.settled_geometry(
        [&](const auto& g) { return g.value("visible", false) && same_place(g, moved); });
    EXPECT_TRUE(shown.value("visible", false)) << shown.dump();
    EXPECT_TRUE(same_place(shown, moved)) << shown.dump() << " before " << moved.dump();
    request_close(display, id);
    hidden = run.settled_geometry([](const auto& g) { return !g.value("visible", true); });
    ASSERT_FALSE(hidden.value("visible", true)) << hidden.dump();
    EXPECT_EQ(run.quit(), 0);
  }
  auto first = saved_main_record(file);
  ASSERT_TRUE(first.has_value()) << test_support::read_whole_file(file).value_or("no file");
  EXPECT_EQ(first->x, moved["x"].get<int>());
  EXPECT_EQ(first->y, moved["y"].get<int>());
  EXPECT_EQ(first->width, 1210u);
  EXPECT_EQ(first->height, 730u);
  EXPECT_FALSE(first->maximized);

  // Second run: the window comes back there.
  {
    ProgramRun run(display, home.path(), control);
    auto restored = run.settled_geometry([&](const auto& g) { return same_place(g, moved); });
    EXPECT_TRUE(same_place(restored, moved)) << restored.dump() << " saved " << moved.dump();
    if (display.has_window_manager()) {
      auto maximized = run.command("maximize");
      ASSERT_TRUE(maximized.has_value());
      auto now = run.settled_geometry([](const auto& g) { return g.value("maximized", false); });
      EXPECT_TRUE(now.value("maximized", false)) << now.dump();
    }
    EXPECT_EQ(run.quit(), 0);
  }
  if (!display.has_window_manager()) {
    // Without a window manager nothing maximises a window.
    ::testing::Test::RecordProperty("maximised", "not tried: no window manager (openbox)");
    return;
  }
  auto second = saved_main_record(file);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->maximized);
  // The resizes of the maximise were not taken: the size from before stays.
  EXPECT_EQ(second->width, 1210u);
  EXPECT_EQ(second->height, 730u);
  // The place from before maximising, which the restore uses for a
  // maximised record.
  EXPECT_EQ(second->prev_x, moved["x"].get<int>())
      << test_support::read_whole_file(file).value_or("");
  EXPECT_EQ(second->prev_y, moved["y"].get<int>())
      << test_support::read_whole_file(file).value_or("");

  // Third run: the window opens maximised again, and quitting keeps the
  // record as it was: the restore's own moves and resizes, which the window
  // manager answers after the restore, are not taken as the user's.
  {
    ProgramRun run(display, home.path(), control);
    auto opened = run.settled_geometry([](const auto& g) { return g.value("maximized", false); });
    EXPECT_TRUE(opened.value("maximized", false)) << opened.dump();
    EXPECT_EQ(run.quit(), 0);
  }
  auto kept = saved_main_record(file);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->maximized);
  EXPECT_EQ(kept->prev_x, moved["x"].get<int>())
      << test_support::read_whole_file(file).value_or("");
  EXPECT_EQ(kept->prev_y, moved["y"].get<int>())
      << test_support::read_whole_file(file).value_or("");
  EXPECT_EQ(kept->width, 1210u);
  EXPECT_EQ(kept->height, 730u);

  // Fourth run: maximised once more; unmaximised, it returns to the place and
  // size from before maximising.
  {
    ProgramRun run(display, home.path(), control);
    auto opened = run.settled_geometry([](const auto& g) { return g.value("maximized", false); });
    EXPECT_TRUE(opened.value("maximized", false)) << opened.dump();
    // Unmaximised, it returns to the place and size from before maximising.
    ASSERT_TRUE(run.command("unmaximize").has_value());
    auto normal = run.settled_geometry(
        [&](const auto& g) { return !g.value("maximized", true) && same_place(g, moved); });
    EXPECT_FALSE(normal.value("maximized", true)) << normal.dump();
    EXPECT_TRUE(same_place(normal, moved)) << normal.dump() << " before maximising "
                                           << moved.dump();
    EXPECT_EQ(run.quit(), 0);
  }
  // And so the record of that run is the normal window's again.
  auto third = saved_main_record(file);
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(third->maximized);
  EXPECT_EQ(third->x, moved["x"].get<int>());
  EXPECT_EQ(third->y, moved["y"].get<int>());
  EXPECT_EQ(third->width, 1210u);
  EXPECT_EQ(third->height, 730u);
}

// A named pipe in place of the file, which nobody writes to: the program
// opens its window as on a first run, quits, and the pipe is still there.
TEST(WindowStateOnGtk, ANamedPipeInPlaceOfTheFileHoldsUpNothingAndStays) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs Xvfb";
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  gtk_testing::TempDir home;
  const fs::path control = home.path() / "control";
  const fs::path file = home.path() / "config" / BUNDLE_IDENTIFIER / ".window-state.json";
  fs::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  ProgramRun run(display, home.path(), control);
  auto opened = run.command("geometry", 20s);
  if (!opened) {
    ADD_FAILURE() << "the program does not answer: its start waits for the named pipe";
    const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);  // lets it go on
    if (writer >= 0) ::close(writer);
    opened = run.command("geometry");
  }
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->value("width", 0), 1440) << opened->dump();
  EXPECT_EQ(run.quit(), 0);
  EXPECT_EQ(fs::status(file).type(), fs::file_type::fifo);
}

}  // namespace
}  // namespace corvelle::services
