// Test support: an application on the fake platform whose main window
// carries the navigation, new-window and page-load hooks, as the setup hook
// attaches them, with the event loop on a thread the test owns.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/built_in_context.h"
#include "framework/app.h"
#include "navigation/navigation_hooks.h"
#include "navigation/page_load.h"
#include "navigation/url_policy.h"
#include "platform/fake/fake_platform.h"
#include "support/url.h"
#include "test_support/app_loop_thread.h"

namespace corvelle::navigation::testing {

inline framework::ParsedUrl parsed(std::string_view text) {
  auto result = url::parse(text);
  EXPECT_TRUE(result.ok()) << "does not parse: " << text;
  return result.ok() ? std::move(result).value() : framework::ParsedUrl{};
}

// "https://" + APP_HOST + rest, and the like, so that the tests follow the
// build setting.
inline std::string on_app_host(std::string_view scheme_and_slashes, std::string_view rest = "") {
  return std::string(scheme_and_slashes) + std::string(APP_HOST) + std::string(rest);
}

inline platform::SocketAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                    std::uint16_t port = 443) {
  platform::SocketAddress address;
  address.family = platform::AddressFamily::ipv4;
  address.address[0] = a;
  address.address[1] = b;
  address.address[2] = c;
  address.address[3] = d;
  address.port = port;
  return address;
}

enum class MainWindow { with, without };

class NavigationAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(probe_in_flight.load()) << "a probe of an earlier test still runs";
  }

  void TearDown() override {
    if (loop_.running()) wait_for_probes_to_end();
    loop_.end();
  }

  // Builds the application (with or without the main window and its hooks)
  // and runs its event loop.
  void start(MainWindow main_window = MainWindow::with) {
    framework::AppBuilder builder = framework::AppBuilder::with_defaults();
    if (main_window == MainWindow::with) {
      builder.set_setup_hook(
          [](const framework::AppContext& app) -> framework::FrameworkResult<void> {
            framework::WebWindowBuilder window;
            window.label = std::string(MAIN_WINDOW_LABEL);
            window.window.title = "Corvelle";
            window.web_view.start_url = start_url_text();
            framework::AppContext for_navigation = framework::clone_app_context(app);
            framework::AppContext for_new_window = framework::clone_app_context(app);
            window.set_navigation_hook(
                [for_navigation](const framework::NavigationRequest& request) {
                  return handle_navigation_request(for_navigation, request);
                });
            window.set_new_window_hook([for_new_window](framework::NewWindowRequest request) {
              return handle_new_window_request(for_new_window, std::move(request));
            });
            window.set_page_load_hook(handle_page_load);
            auto built = framework::build_web_window(app, std::move(window));
            if (built.has_error()) return make_error(built.error());
            return Ok{};
          });
    }
    auto built = framework::build_app_with_settings(std::move(builder), {}, nullptr, fake);
    ASSERT_TRUE(built.ok()) << built.error().text();
    app_.emplace(std::move(built).value());
    loop_.start(*app_, *fake);
    if (main_window == MainWindow::with) {
      ASSERT_EQ(fake->web_view_ids().size(), 1u);
      web_view = fake->web_view_ids().front();
    }
    baseline_references_ = context().shared_ptr().use_count();
  }

  const framework::AppContext& context() const { return app_->context(); }

  // Waits until no probe thread runs any more: the flag is clear and every
  // probe has released its AppContext clone; then lets the loop carry out
  // what the probes posted.
  void wait_for_probes_to_end() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (probe_in_flight.load() || context().shared_ptr().use_count() > baseline_references_) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "a probe thread did not end (flag " << probe_in_flight.load()
                      << ", references " << context().shared_ptr().use_count() << " of "
                      << baseline_references_ << ")";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(context().shared_ptr().use_count(), baseline_references_);
    fake->wait_until_idle();
  }

  // The application host resolves to one address that accepts: probes find
  // it reachable and leave the web view alone.
  void make_app_host_reachable() {
    fake->set_resolution(std::string(APP_HOST), 443,
                         std::vector<platform::SocketAddress>{ipv4(192, 0, 2, 1)});
    fake->set_connect_result(ipv4(192, 0, 2, 1),
                             platform::ConnectResult{platform::ConnectOutcome::connected, {}});
  }

  std::vector<std::string> navigations() const { return fake->web_view(web_view)->navigations; }
  std::size_t resolution_count() const { return fake->resolutions().size(); }

  std::shared_ptr<platform::fake::FakePlatform> fake =
      std::make_shared<platform::fake::FakePlatform>();
  platform::fake::FakeId web_view = 0;

 private:
  std::optional<framework::App> app_;
  test_support::AppLoopThread loop_;
  long baseline_references_ = 0;
};

}  // namespace corvelle::navigation::testing
