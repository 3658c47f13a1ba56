// Test support: an application on the fake platform whose event loop runs on
// a thread the test owns.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "framework/app.h"
#include "platform/fake/fake_platform.h"
#include "test_support/app_loop_thread.h"

namespace corvelle::framework::testing {

class FakeAppTest : public ::testing::Test {
 protected:
  void TearDown() override { loop_.end(); }

  // Builds on the test thread (which counts as the event-loop thread until
  // the loop starts).
  void build(AppBuilder builder, FrameworkSettings settings = {}) {
    auto built = build_app_with_settings(std::move(builder), std::move(settings), nullptr, fake);
    ASSERT_TRUE(built.ok()) << built.error().text();
    app.emplace(std::move(built).value());
  }

  // Runs the event loop on a thread of the test's and waits until the ready
  // event has been handled.
  void start_loop(RunLoopCallback callback = {}) { loop_.start(*app, *fake, std::move(callback)); }

  // Asks for the exit and waits for the loop's end.
  int stop_loop(int code = 0) {
    EXPECT_TRUE(request_app_exit(context(), code));
    return loop_.join();
  }

  // Waits for the loop to end (after an exit requested elsewhere).
  int join_loop() { return loop_.join(); }

  const AppContext& context() const { return app->context(); }

  std::shared_ptr<platform::fake::FakePlatform> fake =
      std::make_shared<platform::fake::FakePlatform>();
  std::optional<App> app;

 private:
  test_support::AppLoopThread loop_;
};

// A window builder with a label and a start URL.
inline WebWindowBuilder window_builder(std::string label,
                                       std::string start_url = "https://corvelle.test/desktop") {
  WebWindowBuilder builder;
  builder.label = std::move(label);
  builder.window.title = "Corvelle";
  builder.web_view.start_url = std::move(start_url);
  return builder;
}

}  // namespace corvelle::framework::testing
