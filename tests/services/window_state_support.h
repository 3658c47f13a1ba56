// Test support of the window-state service: an application on the fake
// platform with the service registered and its roaming folder in a fresh
// temporary folder, and a platform wrapper whose windows report their own
// moves and resizes at once, the way Windows sends WM_MOVE and WM_SIZE from
// inside SetWindowPos.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/build_settings.h"
#include "framework/app.h"
#include "framework/window.h"
#include "platform/fake/fake_platform.h"
#include "services/window_state.h"
#include "test_support/app_loop_thread.h"
#include "test_support/temp_folder.h"

namespace corvelle::services {

// Readable records in test failures.
inline void PrintTo(const SavedWindowRecord& r, std::ostream* os) {
  *os << "{" << r.width << "x" << r.height << " at " << r.x << "," << r.y << " prev " << r.prev_x
      << "," << r.prev_y << (r.maximized ? " maximized" : "") << (r.visible ? " visible" : "")
      << (r.decorated ? " decorated" : "") << (r.fullscreen ? " fullscreen" : "") << "}";
}

}  // namespace corvelle::services

namespace corvelle::services::testing {

using test_support::TempFolder;

// Sets or removes a variable of this process's environment (which a child
// process started afterwards inherits).
inline void set_environment_variable(const char* name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}
inline void unset_environment_variable(const char* name) {
#ifdef _WIN32
  ::_putenv_s(name, "");  // an empty value removes it
#else
  ::unsetenv(name);
#endif
}

inline std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The file text of one "main" record, in the written layout.
inline std::string main_record_file(const SavedWindowRecord& r) {
  return serialize_window_state_file(WindowStateMap{{"main", r}});
}

// ---------------------------------------------------------------------------
// A platform that forwards everything to a FakePlatform, but whose windows
// report moved and resized events from inside their own position, size and
// maximise calls (synchronously, on the calling thread).

class EchoWindow final : public platform::NativeWindow {
 public:
  EchoWindow(std::unique_ptr<platform::NativeWindow> inner, platform::WindowEventHandler handler)
      : inner_(std::move(inner)), handler_(std::move(handler)) {}
  platform::NativeWindow& inner() { return *inner_; }

 protected:
  platform::OsResult<void> show_impl() override { return inner_->show(); }
  platform::OsResult<void> hide_impl() override { return inner_->hide(); }
  platform::OsResult<void> minimize_impl() override { return inner_->minimize(); }
  platform::OsResult<void> unminimize_impl() override { return inner_->unminimize(); }
  platform::OsResult<void> maximize_impl() override {
    auto done = inner_->maximize();
    if (done.ok()) echo_geometry();
    return done;
  }
  platform::OsResult<void> unmaximize_impl() override { return inner_->unmaximize(); }
  platform::OsResult<void> focus_impl() override { return inner_->focus(); }
  platform::OsResult<void> set_fullscreen_impl(bool on) override {
    return inner_->set_fullscreen(on);
  }
  platform::OsResult<void> set_decorations_impl(bool on) override {
    return inner_->set_decorations(on);
  }
  platform::OsResult<void> set_title_impl(const std::string& title) override {
    return inner_->set_title(title);
  }
  platform::OsResult<platform::PhysicalPosition> outer_position_impl() const override {
    return inner_->outer_position();
  }
  platform::OsResult<void> set_outer_position_impl(platform::PhysicalPosition p) override {
    auto done = inner_->set_outer_position(p);
    if (done.ok()) echo_geometry();
    return done;
  }
  platform::OsResult<platform::PhysicalSize> inner_size_impl() const override {
    return inner_->inner_size();
  }
  platform::OsResult<void> set_inner_size_impl(platform::PhysicalSize s) override {
    auto done = inner_->set_inner_size(s);
    if (done.ok()) echo_geometry();
    return done;
  }
  platform::OsResult<double> scale_factor_impl() const override { return inner_->scale_factor(); }
  platform::OsResult<bool> is_maximized_impl() const override { return inner_->is_maximized(); }
  platform::OsResult<bool> is_minimized_impl() const override { return inner_->is_minimized(); }
  platform::OsResult<bool> is_visible_impl() const override { return inner_->is_visible(); }
  platform::OsResult<bool> is_decorated_impl() const override { return inner_->is_decorated(); }
  platform::OsResult<bool> is_fullscreen_impl() const override { return inner_->is_fullscreen(); }

 private:
  void echo_geometry() {
    platform::WindowEvent resized;
    resized.kind = platform::WindowEventKind::resized;
    resized.size = inner_->inner_size().value();
    handler_(resized);
    platform::WindowEvent moved;
    moved.kind = platform::WindowEventKind::moved;
    moved.position = inner_->outer_position().value();
    handler_(moved);
  }

  std::unique_ptr<platform::NativeWindow> inner_;
  platform::WindowEventHandler handler_;
};

class EchoPlatform final : public platform::Platform {
 public:
  explicit EchoPlatform(std::shared_ptr<platform::fake::FakePlatform> fake)
      : fake_(std::move(fake)) {}

 protected:
  using Path = std::filesystem::path;
  std::string_view layer_name_impl() const override { return "echo"; }
  int run_event_loop_impl(platform::RunEventSink sink) override {
    return fake_->run_event_loop(std::move(sink));
  }
  bool request_exit_impl(int code) override { return fake_->request_exit(code); }
  bool post_to_event_loop_impl(std::function<void()> job) override {
    return fake_->post_to_event_loop(std::move(job));
  }
  bool is_event_loop_thread_impl() const override { return fake_->is_event_loop_thread(); }
  void run_nested_event_loop_impl(const std::function<bool()>& done) override {
    fake_->run_nested_event_loop(done);
  }
  [[noreturn]] void exit_process_impl(int code) override { fake_->exit_process(code); }
  platform::Clock& clock_impl() override { return fake_->clock(); }
  platform::OsResult<std::unique_ptr<platform::NativeWindow>> create_window_impl(
      const platform::WindowOptions& options, platform::WindowEventHandler on_event) override {
    auto inner = fake_->create_window(options, on_event);
    if (inner.has_error()) return make_error(inner.error());
    return std::unique_ptr<platform::NativeWindow>(
        std::make_unique<EchoWindow>(std::move(inner).value(), std::move(on_event)));
  }
  platform::OsResult<std::unique_ptr<platform::NativeWebView>> create_web_view_impl(
      platform::NativeWindow& window, const platform::WebViewOptions& options,
      platform::WebViewHandlers handlers) override {
    return fake_->create_web_view(static_cast<EchoWindow&>(window).inner(), options,
                                  std::move(handlers));
  }
  std::optional<std::string> web_view_runtime_version_impl() override {
    return fake_->web_view_runtime_version();
  }
  platform::CustomProtocolUrlForm custom_protocol_url_form_impl() const override {
    return fake_->custom_protocol_url_form();
  }
  platform::OsResult<std::vector<platform::Monitor>> available_monitors_impl() override {
    return fake_->available_monitors();
  }
  platform::OsResult<std::shared_ptr<platform::NativeMenuItem>> create_menu_item_impl(
      const platform::MenuItemOptions& options) override {
    return fake_->create_menu_item(options);
  }
  platform::OsResult<std::shared_ptr<platform::NativeMenu>> create_menu_impl(
      const std::vector<std::shared_ptr<platform::NativeMenuItem>>& items,
      platform::MenuActivationHandler on_activate) override {
    return fake_->create_menu(items, std::move(on_activate));
  }
  platform::OsResult<std::unique_ptr<platform::NativeTrayIcon>> create_tray_icon_impl(
      const platform::TrayIconOptions& options, std::shared_ptr<platform::NativeMenu> menu,
      platform::TrayPointerHandler on_pointer) override {
    return fake_->create_tray_icon(options, std::move(menu), std::move(on_pointer));
  }
  platform::OsResult<std::unique_ptr<platform::RegistryKey>> open_registry_key_impl(
      std::string_view path, platform::RegistryAccess access) override {
    return fake_->open_registry_key(path, access);
  }
  platform::OsResult<platform::NamedMutexResult> create_named_mutex_impl(
      std::string_view name) override {
    return fake_->create_named_mutex(name);
  }
  platform::OsResult<std::unique_ptr<platform::MessageWindow>> create_message_window_impl(
      std::string_view class_name, std::string_view title,
      platform::CopyDataHandler on_copy_data) override {
    return fake_->create_message_window(class_name, title, std::move(on_copy_data));
  }
  std::optional<platform::MessageWindowAddress> find_message_window_impl(
      std::string_view class_name, std::string_view title) override {
    return fake_->find_message_window(class_name, title);
  }
  platform::OsResult<std::intptr_t> send_copy_data_impl(
      const platform::MessageWindowAddress& to, std::uint64_t data_id,
      std::span<const std::uint8_t> bytes) override {
    return fake_->send_copy_data(to, data_id, bytes);
  }
  platform::OsResult<int> show_task_dialog_impl(const platform::TaskDialogConfig& config) override {
    return fake_->show_task_dialog(config);
  }
  platform::OsResult<void> show_toast_impl(std::string_view app_id, std::string_view xml) override {
    return fake_->show_toast(app_id, xml);
  }
  platform::OsResult<void> shell_execute_impl(
      const platform::ShellExecuteRequest& request) override {
    return fake_->shell_execute(request);
  }
  platform::OsResult<void> open_url_with_default_handler_impl(std::string_view url) override {
    return fake_->open_url_with_default_handler(url);
  }
  platform::OsResult<std::vector<platform::SocketAddress>> resolve_host_port_impl(
      std::string_view host, std::uint16_t port) override {
    return fake_->resolve_host_port(host, port);
  }
  platform::ConnectResult connect_with_time_limit_impl(const platform::SocketAddress& address,
                                                       platform::Duration limit) override {
    return fake_->connect_with_time_limit(address, limit);
  }
  platform::OsResult<Path> known_folder_impl(platform::KnownFolder folder) override {
    return fake_->known_folder(folder);
  }
  platform::OsResult<Path> temp_folder_impl() override { return fake_->temp_folder(); }
  platform::OsResult<Path> current_executable_path_impl() override {
    return fake_->current_executable_path();
  }
  std::vector<platform::CommandLineArgument> command_line_impl() override {
    return fake_->command_line();
  }
  platform::OsResult<std::string> current_directory_impl() override {
    return fake_->current_directory();
  }
  platform::OsVersion os_version_impl() override { return fake_->os_version(); }

 private:
  std::shared_ptr<platform::fake::FakePlatform> fake_;
};

// ---------------------------------------------------------------------------

enum class WindowEcho { off, on };

// An application with the window-state service on the fake platform. The
// event loop runs on a thread of the fixture's; the test thread drives it.
class WindowStateTest : public ::testing::Test {
 protected:
  void TearDown() override { loop_.end(); }

  // The roaming folder is the scratch folder; the file lies in the folder of
  // the bundle identifier below it.
  std::filesystem::path config_folder() const { return roaming.path() / BUNDLE_IDENTIFIER; }
  std::filesystem::path state_file() const { return config_folder() / ".window-state.json"; }

  // Builds the application (the service's set-up reads the file) and starts
  // its event loop.
  void start(WindowStateOptions options = {}, WindowEcho echo = WindowEcho::off,
             std::shared_ptr<const BuiltInContext> context = nullptr) {
    fake->set_known_folder(platform::KnownFolder::roaming_app_data, roaming.path());
    service = std::make_shared<WindowStateService>(std::move(options));
    framework::AppBuilder builder = framework::AppBuilder::with_defaults();
    builder.register_plugin(std::string(WINDOW_STATE_SERVICE_NAME), service);
    // The shell turns every close request into a hide.
    if (hide_on_close) {
      builder.add_window_event_hook(
          [](const framework::WebWindow& window, framework::WindowEventInfo& event) {
            if (event.kind != framework::WindowEventKind::close_requested) return;
            event.cancel_close();
            (void)framework::hide_window(window);
          });
    }
    std::shared_ptr<platform::Platform> platform = fake;
    if (echo == WindowEcho::on) platform = std::make_shared<EchoPlatform>(fake);
    auto built =
        framework::build_app_with_settings(std::move(builder), {}, std::move(context), platform);
    ASSERT_TRUE(built.ok()) << built.error().text();
    app.emplace(std::move(built).value());
    loop_.start(*app, *fake);
  }

  // Creates the main window as the shell configures it: 1440 x 900, centred.
  framework::WebWindow open_main_window(platform::WindowOptions options = main_window_options()) {
    framework::WebWindowBuilder builder;
    builder.label = "main";
    builder.window = std::move(options);
    builder.web_view.start_url = "https://corvelle.test/desktop";
    auto window = framework::build_web_window(context(), std::move(builder));
    EXPECT_TRUE(window.ok()) << window.error().text();
    window_id = fake->window_ids().back();
    fake->wait_until_idle();
    return std::move(window).value();
  }

  static platform::WindowOptions main_window_options() {
    platform::WindowOptions options;
    options.title = "Corvelle";
    options.inner_size = {1440, 900};
    options.min_inner_size = platform::LogicalSize{1024, 640};
    options.center = true;
    return options;
  }

  // The exit through the event loop (what the tray's quit command asks for).
  int quit() {
    EXPECT_TRUE(framework::request_app_exit(context(), 0));
    return loop_.join();
  }

  const framework::AppContext& context() const { return app->context(); }

  // The window's actions the service caused, in order, without its queries.
  std::vector<std::string> window_actions() const {
    std::vector<std::string> out;
    const std::string prefix = "window " + std::to_string(window_id) + " ";
    for (const std::string& line : fake->actions()) {
      if (line.rfind(prefix, 0) != 0) continue;
      std::string action = line.substr(prefix.size());
      if (action.rfind("create", 0) == 0) continue;
      out.push_back(action);
    }
    return out;
  }

  platform::fake::FakeWindowSnapshot snapshot() const { return *fake->window(window_id); }

  std::optional<SavedWindowRecord> record(const std::string& label = "main") const {
    auto states = service->window_states();
    auto it = states.find(label);
    if (it == states.end()) return std::nullopt;
    return it->second;
  }

  // The "main" record of the file as it is now (after quit(): what the exit
  // wrote); none when the file does not read or holds no such record.
  std::optional<SavedWindowRecord> saved_record() const {
    auto saved = read_window_state_file(state_file());
    if (saved.has_error()) return std::nullopt;
    auto it = saved.value().find("main");
    if (it == saved.value().end()) return std::nullopt;
    return it->second;
  }

  TempFolder roaming;
  bool hide_on_close = true;
  std::shared_ptr<platform::fake::FakePlatform> fake =
      std::make_shared<platform::fake::FakePlatform>();
  std::shared_ptr<WindowStateService> service;
  std::optional<framework::App> app;
  platform::fake::FakeId window_id = 0;

 private:
  test_support::AppLoopThread loop_;
};

}  // namespace corvelle::services::testing
