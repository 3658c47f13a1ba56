// Test support for the shell layer's tests on the fake platform: the
// application built from the real built-in configuration, its event loop on
// a thread the test owns (FakeAppTest), and a trace recorder that reads the
// trace lines the shell formats. InstanceAppTest builds it with the
// single-instance, launch-at-login and deep-link services (in their start-up
// order) and the shell's window-event and menu-command hooks, for the
// hand-over, deep-link and menu-command tests; shell_test_support.h has the
// fixture of the other shell tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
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
#include "services/message_dialog.h"
#include "services/single_instance.h"
#include "shell/deep_links.h"
#include "shell/menu_commands.h"
#include "shell/shell_actions.h"
#include "support/trace.h"
#include "support/url.h"
#include "test_support/app_loop_thread.h"
#include "updater/updater_service.h"

namespace corvelle::instance_testing {

inline BuiltInContext built_in_context() {
  auto context = build_context(AssetSource{});
  EXPECT_TRUE(context.ok()) << (context.ok() ? "" : context.error());
  return std::move(context).value();
}

inline framework::ParsedUrl parsed(std::string_view text) {
  auto result = url::parse(text);
  EXPECT_TRUE(result.ok()) << "does not parse: " << text;
  return result.ok() ? std::move(result).value() : framework::ParsedUrl{};
}

inline std::vector<std::string> serialized(const std::vector<framework::ParsedUrl>& urls) {
  std::vector<std::string> texts;
  for (const auto& url : urls) texts.push_back(url.serialize());
  return texts;
}

inline std::string app_url(std::string_view path_and_rest) {
  return "https://" + std::string(APP_HOST) + std::string(path_and_rest);
}

inline const std::string RUN_KEY{services::RUN_KEY_PATH};
inline const std::string APPROVAL_KEY{services::STARTUP_APPROVED_KEY_PATH};
inline const std::string PROGRAM_PATH = "/opt/corvelle/corvelle";
inline const services::SingleInstanceNames NAMES =
    services::single_instance_names(BUNDLE_IDENTIFIER);

// Collects the trace lines formatted while it lives.
class TraceRecorder {
 public:
  TraceRecorder() {
    set_trace_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~TraceRecorder() { set_trace_sink({}); }
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines that begin with `prefix`.
  std::vector<std::string> starting_with(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A window labelled `label` on the application host's start page, hidden.
inline framework::FrameworkResult<void> build_window(const framework::AppContext& app,
                                                     std::string label) {
  framework::WebWindowBuilder builder;
  builder.label = std::move(label);
  builder.window.title = "Corvelle";
  builder.window.visible = false;
  builder.web_view.start_url = app_url("/desktop");
  auto built = framework::build_web_window(app, std::move(builder));
  if (built.has_error()) return make_error(built.error());
  return Ok{};
}

enum class Service { single_instance, autostart, deep_link, dialog, updater };

struct AppOptions {
  std::vector<Service> services{Service::single_instance, Service::autostart, Service::deep_link};
  // The second-instance hook; none: the shell's handle_second_instance.
  std::optional<services::SecondInstanceHook> second_instance;
  framework::SetupHook setup;
  // Plugin settings in place of the configuration's (FrameworkSettings).
  std::optional<std::map<std::string, nlohmann::json>> plugin_settings;
};

// The application on the fake platform with its event loop on a thread of
// the fixture's; the derived fixtures build it, run() starts it.
class FakeAppTest : public ::testing::Test {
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

  // Runs the application's loop until the ready event (and so the setup
  // hook) has been handled.
  void run(framework::App app) {
    app_.emplace(std::move(app));
    loop_.start(*app_, *fake);
  }

  // Waits for a loop that was asked to end; its exit code.
  int join_loop() { return loop_.join(); }

  const framework::AppContext& context() const { return app_->context(); }

  // Runs `fn` on the event-loop thread, as the shell's hooks run.
  void on_loop(const std::function<void()>& fn) {
    ASSERT_TRUE(fake->run_on_loop(fn));
    fake->wait_until_idle();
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
    return from < all.size() ? std::vector<std::string>(
                                   all.begin() + static_cast<std::ptrdiff_t>(from), all.end())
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
};

class InstanceAppTest : public FakeAppTest {
 protected:
  // Builds the application (the services are set up here).
  framework::FrameworkResult<framework::App> build(AppOptions options = {}) {
    fake->set_executable_path(std::filesystem::path(PROGRAM_PATH));
    framework::AppBuilder builder = framework::AppBuilder::with_defaults();
    for (Service service : options.services) {
      switch (service) {
        case Service::single_instance: {
          services::SecondInstanceHook hook =
              options.second_instance ? *options.second_instance
                                      : services::SecondInstanceHook(shell::handle_second_instance);
          single_instance_ = std::make_shared<services::SingleInstanceService>(std::move(hook));
          builder.register_plugin(std::string(services::SINGLE_INSTANCE_SERVICE_NAME),
                                  single_instance_);
          break;
        }
        case Service::autostart:
          builder.register_plugin(std::string(services::AUTOSTART_SERVICE_NAME),
                                  std::make_shared<services::LaunchAtLoginService>());
          break;
        case Service::deep_link:
          builder.register_plugin(std::string(services::DEEP_LINK_SERVICE_NAME),
                                  std::make_shared<services::DeepLinkService>());
          break;
        case Service::dialog:
          builder.register_plugin(std::string(services::DIALOG_SERVICE_NAME),
                                  std::make_shared<services::DialogService>());
          break;
        case Service::updater:
          builder.register_plugin(std::string(updater::UPDATER_SERVICE_NAME),
                                  std::make_shared<updater::UpdaterService>());
          break;
      }
    }
    if (options.setup) builder.set_setup_hook(std::move(options.setup));
    builder.add_window_event_hook(shell::hide_on_close);
    builder.add_menu_command_hook(shell::handle_menu_command);
    if (!options.plugin_settings) {
      return framework::build_app(std::move(builder), built_in_context(), fake);
    }
    framework::FrameworkSettings settings;
    settings.plugin_settings = *options.plugin_settings;
    auto context = std::make_shared<const BuiltInContext>(built_in_context());
    return framework::build_app_with_settings(std::move(builder), std::move(settings), context,
                                              fake);
  }

  // Builds the application and runs its loop until the ready event (and so
  // the setup hook) has been handled.
  void start(AppOptions options = {}) {
    auto built = build(std::move(options));
    ASSERT_TRUE(built.ok()) << built.error().text();
    run(std::move(built).value());
  }

  // Asks the loop to end and waits for it; the loop's exit code.
  int stop() {
    EXPECT_TRUE(fake->request_exit(0));
    return join_loop();
  }

  services::SingleInstanceService* single_instance() const { return single_instance_.get(); }

  // A second launch hands over `args` (and `cwd`) as the real one does.
  std::optional<std::intptr_t> hand_over(
      const std::vector<std::string>& args,
      std::optional<std::string> cwd = std::string("/home/user")) {
    auto message = services::encode_second_instance_message(cwd, args);
    auto answer = fake->deliver_copy_data(NAMES.window_class, NAMES.window_title, message.data_id,
                                          std::move(message.bytes));
    fake->wait_until_idle();
    return answer;
  }

  std::vector<std::string> navigations() const {
    return fake->web_view(only_web_view())->navigations;
  }

  TraceRecorder trace;

 private:
  std::shared_ptr<services::SingleInstanceService> single_instance_;
};

}  // namespace corvelle::instance_testing
