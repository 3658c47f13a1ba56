// An application's event loop on a thread of the test's own, on the fake
// platform layer: a fixture builds the App, starts its loop here, and makes
// its requests from the test thread.
#pragma once

#include <thread>
#include <utility>

#include "framework/app.h"
#include "platform/fake/fake_platform.h"

namespace corvelle::test_support {

class AppLoopThread {
 public:
  AppLoopThread() = default;
  AppLoopThread(const AppLoopThread&) = delete;
  AppLoopThread& operator=(const AppLoopThread&) = delete;
  ~AppLoopThread() { end(); }

  // Runs the loop of `app` and returns once the ready event (and so the
  // setup hook) has been handled. `app` and `fake` outlive the loop.
  void start(framework::App& app, platform::fake::FakePlatform& fake,
             framework::RunLoopCallback callback = {}) {
    fake_ = &fake;
    thread_ = std::thread(
        [this, &app, callback = std::move(callback)] { exit_code_ = app.run_return(callback); });
    fake.wait_until_running();
    fake.wait_until_idle();
  }

  // Waits for the end of a loop asked to end elsewhere; its exit code.
  int join() {
    thread_.join();
    return exit_code_;
  }

  [[nodiscard]] bool running() const { return thread_.joinable(); }

  // Ends a loop that still runs (the platform's exit with code 0) and waits
  // for it; nothing when none runs.
  void end() {
    if (!thread_.joinable()) return;
    (void)fake_->request_exit(0);
    thread_.join();
  }

 private:
  std::thread thread_;
  platform::fake::FakePlatform* fake_ = nullptr;
  int exit_code_ = -1;
};

}  // namespace corvelle::test_support
