// Closing the main window on the real gtk layer, on a private X display with
// openbox, once without and once with a tray host (trayer): with no
// notification area the tray icon is never shown and a close request
// minimises the window (the taskbar leads back to it); once trayer has taken
// the icon, a close request hides the window, and the tray's left click
// brings it back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "../platform/gtk_test_support.h"
#include "framework/app.h"
#include "framework/menu.h"
#include "framework/window.h"
#include "platform/gtk/gtk_platform.h"
#include "shell/shell_actions.h"
#include "test_support/control_files.h"

namespace corvelle::shell {
namespace {

namespace fs = std::filesystem;
namespace gtk_testing = platform::gtk::testing;
using namespace std::chrono_literals;
using gtk_testing::PrivateDisplay;
using gtk_testing::TrayHost;

constexpr const char* CONTROL_FOLDER_VARIABLE = "CORVELLE_CLOSE_TO_TRAY_CONTROL";

// ---------------------------------------------------------------------------
// The program under test: the shell's close hook and tray click hook, a main
// window and a tray icon. It answers the test's commands
// (test_support/control_files.h) with what it sees, until "quit"; 3 when
// they stop coming.

nlohmann::json state_of(const framework::AppContext& app) {
  nlohmann::json state = nlohmann::json::object();
  auto shown = framework::tray_icon_shown(app);
  state["tray_shown"] = shown.ok() && shown.value();
  if (auto window = framework::find_web_window(app, "main")) {
    auto visible = framework::window_is_visible(*window);
    auto minimized = framework::window_is_minimized(*window);
    state["visible"] = visible.ok() && visible.value();
    state["minimized"] = minimized.ok() && minimized.value();
  }
  return state;
}

void serve_commands(framework::AppContext app, fs::path control) {
  const bool served = test_support::serve_control_commands(
      control,
      [&app](const std::string& command) -> test_support::ControlAnswer {
        if (command == "quit") return {"{}", test_support::ControlAnswer::Then::stop};
        return {state_of(app).dump()};
      },
      120s);
  (void)framework::request_app_exit(app, served ? 0 : 3);
}

TEST(CloseToTrayOnGtkChild, Run) {
  auto role = gtk_testing::child_role();
  if (!role || *role != "close-to-tray") GTEST_SKIP() << "run by CloseToTrayOnGtk";
  const char* control_text = std::getenv(CONTROL_FOLDER_VARIABLE);
  ASSERT_NE(control_text, nullptr);
  const fs::path control = control_text;

  platform::gtk::GtkPlatformSettings settings;
  settings.registry_file = control / "registry.json";
  settings.instance_folder = control;
  std::shared_ptr<platform::Platform> platform = platform::gtk::create_gtk_platform(settings);

  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  builder.add_window_event_hook(hide_on_close);
  builder.set_setup_hook([](const framework::AppContext& app) -> framework::FrameworkResult<void> {
    framework::WebWindowBuilder window;
    window.label = "main";
    window.window.title = "Corvelle";
    window.window.inner_size = {800, 600};
    window.window.center = true;
    window.web_view.start_url = "about:blank";
    auto built = framework::build_web_window(app, std::move(window));
    if (built.has_error()) return make_error(std::move(built).error());
    framework::TrayIconBuilder tray("main-tray");
    tray.set_image(platform::RgbaImage{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0xC0)});
    tray.set_tooltip("Corvelle");
    tray.set_left_click_opens_menu(framework::MenuOnLeftClick::does_not_open);
    tray.set_click_hook(handle_tray_click);
    auto icon = framework::build_tray_icon(app, std::move(tray));
    if (icon.has_error()) return make_error(std::move(icon).error());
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

class ProgramRun {
 public:
  ProgramRun(const PrivateDisplay& display, const fs::path& control) : control_(control) {
    pid_ = gtk_testing::spawn(
        {gtk_testing::self_path(), "--gtest_filter=CloseToTrayOnGtkChild.Run", "--gtest_brief=1"},
        {{"CORVELLE_GTK_CHILD", "close-to-tray"},
         {CONTROL_FOLDER_VARIABLE, control_.folder().string()},
         {"DISPLAY", display.name()},
         {"XDG_CONFIG_HOME", (control_.folder() / "config").string()},
         {"XDG_DATA_HOME", (control_.folder() / "data").string()},
         {"XDG_CACHE_HOME", (control_.folder() / "cache").string()}});
  }
  ~ProgramRun() {
    if (pid_ > 0) (void)quit();
  }

  // The program's answer once `wanted` holds for it; the last one when the
  // time is up.
  nlohmann::json state_when(const std::function<bool(const nlohmann::json&)>& wanted,
                            std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    nlohmann::json state;
    for (;;) {
      state = nlohmann::json::parse(control_.send("state", limit).value_or("null"), nullptr, false);
      if (state.is_object() && wanted(state)) return state;
      if (std::chrono::steady_clock::now() > deadline) return state;
      std::this_thread::sleep_for(50ms);
    }
  }

  int quit() {
    (void)control_.send("quit", 30s);
    int status = gtk_testing::wait_child(pid_, 30s);
    pid_ = -1;
    return status;
  }

 private:
  test_support::ControlSender control_;
  pid_t pid_ = -1;
};

bool key(const nlohmann::json& state, const char* name) {
  return state.is_object() && state.value(name, false);
}

std::string main_window_id(const PrivateDisplay& display) {
  for (int i = 0; i < 200; ++i) {
    std::string ids = display.run("xdotool search --name '^Corvelle$'");
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

void request_close(const PrivateDisplay& display, const std::string& window_id) {
  display.run("python3 '" +
              (fs::path(CORVELLE_SOURCE_DIR) / "tests/e2e/close_request.py").string() + "' " +
              window_id);
}

bool tools_present() {
  return std::system(
             "command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1 && "
             "command -v openbox >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") == 0;
}

TEST(CloseToTrayOnGtk, WithoutATrayHostACloseMinimisesTheWindow) {
  if (!tools_present()) GTEST_SKIP() << "needs Xvfb, xdotool, openbox and python3";
  PrivateDisplay display(TrayHost::none);
  ASSERT_TRUE(display.ok());
  ASSERT_TRUE(display.has_window_manager());
  gtk_testing::TempDir home;
  ProgramRun run(display, home.path() / "control");
  auto opened = run.state_when([](const auto& s) { return key(s, "visible"); });
  ASSERT_TRUE(key(opened, "visible")) << opened.dump();
  const std::string id = main_window_id(display);
  ASSERT_FALSE(id.empty());

  request_close(display, id);
  auto closed = run.state_when([](const auto& s) { return key(s, "minimized"); });
  EXPECT_TRUE(key(closed, "minimized")) << closed.dump();
  EXPECT_TRUE(key(closed, "visible")) << closed.dump();
  // The close was handled after the icon was made, and the icon was not
  // shown then either: no notification area took it.
  EXPECT_FALSE(key(closed, "tray_shown")) << closed.dump();
  // The window manager has it as an icon, not withdrawn: the way back.
  EXPECT_NE(display.run("xprop -id " + id + " WM_STATE").find("Iconic"), std::string::npos);
  display.run("xdotool windowactivate " + id);
  auto back = run.state_when([](const auto& s) { return !key(s, "minimized"); });
  EXPECT_FALSE(key(back, "minimized")) << back.dump();
  EXPECT_EQ(run.quit(), 0);
}

TEST(CloseToTrayOnGtk, WithATrayHostACloseHidesTheWindowAndTheTrayBringsItBack) {
  if (!tools_present() || std::system("command -v trayer >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs Xvfb, xdotool, openbox, python3 and trayer";
  }
  PrivateDisplay display(TrayHost::trayer);
  ASSERT_TRUE(display.ok());
  ASSERT_TRUE(display.has_tray_host());
  gtk_testing::TempDir home;
  ProgramRun run(display, home.path() / "control");
  auto shown = run.state_when([](const auto& s) { return key(s, "tray_shown") && key(s, "visible"); });
  ASSERT_TRUE(key(shown, "tray_shown")) << shown.dump();
  const std::string id = main_window_id(display);
  ASSERT_FALSE(id.empty());

  request_close(display, id);
  auto closed = run.state_when([](const auto& s) { return !key(s, "visible"); });
  EXPECT_FALSE(key(closed, "visible")) << closed.dump();
  EXPECT_FALSE(key(closed, "minimized")) << closed.dump();

  // A left click on the icon inside trayer's panel shows it again.
  const std::string panel = display.run("xdotool search --name '^panel$'");
  ASSERT_FALSE(panel.empty());
  const std::string geometry =
      display.run("xdotool getwindowgeometry --shell " + panel.substr(0, panel.find('\n')));
  auto number = [&](const std::string& name) {
    auto at = geometry.find(name + "=");
    return at == std::string::npos ? -1 : std::stoi(geometry.substr(at + name.size() + 1));
  };
  const int x = number("X") + number("WIDTH") / 2;
  const int y = number("Y") + number("HEIGHT") / 2;
  display.run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  auto back = run.state_when([](const auto& s) { return key(s, "visible"); });
  EXPECT_TRUE(key(back, "visible")) << back.dump() << " clicked at " << x << "," << y;
  EXPECT_EQ(run.quit(), 0);
}

}  // namespace
}  // namespace corvelle::shell
