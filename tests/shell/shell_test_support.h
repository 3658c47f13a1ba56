// Test support for the shell layer: the application built from the
// real built-in configuration on the fake platform, with the launch-at-login
// service, a setup hook of the test's choice, the shell's window-event hook,
// and a recorder of menu commands; its event loop runs on a thread the test
// owns.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/built_in_context.h"
#include "framework/app.h"
#include "platform/fake/fake_platform.h"
#include "services/deep_link.h"
#include "services/launch_at_login.h"
#include "shell/shell_actions.h"
#include "test_support/app_loop_thread.h"

namespace corvelle::shell_testing {

inline BuiltInContext built_in_context() {
  auto context = build_context(AssetSource{});
  EXPECT_TRUE(context.ok()) << (context.ok() ? "" : context.error());
  return std::move(context).value();
}

inline const std::string RUN_KEY{services::RUN_KEY_PATH};
inline const std::string APPROVAL_KEY{services::STARTUP_APPROVED_KEY_PATH};
inline const std::string PROGRAM_PATH = "/opt/corvelle/corvelle";

// A plain window for tests that need one but not the configured main window.
inline framework::FrameworkResult<void> build_plain_window(const framework::AppContext& app,
                                                           std::string label) {
  framework::WebWindowBuilder builder;
  builder.label = std::move(label);
  builder.window.title = "Corvelle";
  builder.window.visible = false;
  builder.web_view.start_url = "https://" + std::string(APP_HOST) + "/desktop";
  auto built = framework::build_web_window(app, std::move(builder));
  if (built.has_error()) return make_error(built.error());
  return Ok{};
}

class ShellAppTest : public ::testing::Test {
 protected:
  void TearDown() override { loop_.end(); }

  // Launch at login is on in the registry (both keys exist).
  void registry_with_launch_at_login(bool enabled) {
    fake->registry_create_key(RUN_KEY);
    fake->registry_create_key(APPROVAL_KEY);
    if (enabled) {
      fake->registry_set(RUN_KEY, "Corvelle",
                         platform::RegistryValue{platform::RegistryValueType::sz,
                                                 platform::reg_sz_data(PROGRAM_PATH + " ")});
    }
  }

  // Builds the application and runs its loop until the ready event (and so
  // the setup hook) has been handled.
  void start(framework::SetupHook setup, BuiltInContext context = built_in_context()) {
    fake->set_executable_path(std::filesystem::path(PROGRAM_PATH));
    framework::AppBuilder builder = framework::AppBuilder::with_defaults();
    builder.register_plugin(std::string(services::AUTOSTART_SERVICE_NAME),
                            std::make_shared<services::LaunchAtLoginService>());
    // The setup hook subscribes to deep links, which needs the service's state.
    builder.register_plugin(std::string(services::DEEP_LINK_SERVICE_NAME),
                            std::make_shared<services::DeepLinkService>());
    if (setup) builder.set_setup_hook(std::move(setup));
    builder.add_window_event_hook(shell::hide_on_close);
    builder.add_menu_command_hook(
        [this](const framework::AppContext&, framework::MenuCommand command) {
          std::lock_guard lock(mutex_);
          commands_.push_back(std::move(command));
        });
    auto built = framework::build_app(std::move(builder), std::move(context), fake);
    ASSERT_TRUE(built.ok()) << built.error().text();
    app_.emplace(std::move(built).value());
    loop_.start(*app_, *fake);
  }

  const framework::AppContext& context() const { return app_->context(); }

  // Runs `fn` on the event-loop thread, as the shell's hooks run.
  void on_loop(const std::function<void()>& fn) {
    ASSERT_TRUE(fake->run_on_loop(fn));
    fake->wait_until_idle();
  }

  std::vector<std::string> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }

  // The fake's action lines that begin with `prefix`, in order.
  std::vector<std::string> actions_starting_with(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : fake->actions()) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }

  // The fake's action lines from index `from` on.
  std::vector<std::string> actions_since(std::size_t from) const {
    auto all = fake->actions();
    return from < all.size() ? std::vector<std::string>(all.begin() + from, all.end())
                             : std::vector<std::string>{};
  }

  // The only window (and web view) the fake has made.
  platform::fake::FakeId only_window() const {
    auto ids = fake->window_ids();
    EXPECT_EQ(ids.size(), 1u);
    return ids.empty() ? 0 : ids.front();
  }
  platform::fake::FakeId only_web_view() const {
    auto ids = fake->web_view_ids();
    EXPECT_EQ(ids.size(), 1u);
    return ids.empty() ? 0 : ids.front();
  }

  std::shared_ptr<platform::fake::FakePlatform> fake =
      std::make_shared<platform::fake::FakePlatform>();

 private:
  std::optional<framework::App> app_;
  test_support::AppLoopThread loop_;
  std::mutex mutex_;
  std::vector<std::string> commands_;
};

}  // namespace corvelle::shell_testing
