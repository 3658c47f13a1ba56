// Test support for the shell layer: the application built from the real
// built-in configuration on the fake platform (instance_test_support.h), with
// the launch-at-login and deep-link services, a setup hook of the test's
// choice, the shell's window-event hook, and a recorder of menu commands in
// place of the shell's menu-command hook.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/built_in_context.h"
#include "framework/app.h"
#include "instance_test_support.h"
#include "services/deep_link.h"
#include "services/launch_at_login.h"
#include "shell/shell_actions.h"

namespace corvelle::shell_testing {

using instance_testing::APPROVAL_KEY;
using instance_testing::built_in_context;
using instance_testing::PROGRAM_PATH;
using instance_testing::RUN_KEY;

// A plain window for tests that need one but not the configured main window.
inline framework::FrameworkResult<void> build_plain_window(const framework::AppContext& app,
                                                           std::string label) {
  return instance_testing::build_window(app, std::move(label));
}

class ShellAppTest : public instance_testing::FakeAppTest {
 protected:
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
    run(std::move(built).value());
  }

  std::vector<std::string> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> commands_;
};

}  // namespace corvelle::shell_testing
