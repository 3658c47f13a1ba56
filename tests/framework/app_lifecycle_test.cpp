// The builder's service list, build_app, the run loop's first-ready and exit
// sequences, and the process exit with the requested code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_app.h"
#include "framework/app.h"
#include "framework/runtime.h"
#include "framework/window.h"

namespace corvelle::framework {
namespace {

using testing::FakeAppTest;
using testing::window_builder;

// A log shared by the services and hooks of one test.
struct Log {
  // The mutex guards lines so that services, hooks and the loop callback can add lines from
  // different threads. get() returns a copy taken under the lock.
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Records its setup, with the settings JSON or " none" when the pointer is null, and each run
// event. A stored error makes setup fail after the line is logged.
class RecordingService : public Service {
 public:
  RecordingService(std::string name, std::shared_ptr<Log> log,
                   std::optional<Error> setup_error = {})
      : name_(std::move(name)), log_(std::move(log)), setup_error_(std::move(setup_error)) {}

  FrameworkResult<void> setup(const AppContext&, const nlohmann::json* settings) override {
    // dump() gives compact JSON. The deep-link settings below log as
    // {"desktop":{"schemes":["corvelle"]}}.
    log_->add("setup " + name_ + (settings ? " " + settings->dump() : std::string(" none")));
    if (setup_error_) return make_error(*setup_error_);
    return Ok{};
  }
  void on_run_event(const AppContext&, const RunEvent& event) override {
    // Any event other than ready is logged as an exit, together with its exit code.
    log_->add(name_ + (event.kind == RunEventKind::ready
                           ? " ready"
                           : " exit " + std::to_string(event.exit_code)));
  }

 private:
  std::string name_;
  std::shared_ptr<Log> log_;
  std::optional<Error> setup_error_;
};

TEST(AppBuilder, KeepsRegistrationOrderAndMovesAReRegisteredNameToTheEnd) {
  auto log = std::make_shared<Log>();
  AppBuilder builder = AppBuilder::with_defaults();
  // Registering "window-state" a second time removes its first place. The expected order is
  // single-instance, autostart, window-state, deep-link.
  for (std::string name :
       {"single-instance", "window-state", "autostart", "window-state", "deep-link"}) {
    builder.register_plugin(name, std::make_shared<RecordingService>(name, log));
  }
  std::vector<std::string> names;
  for (const auto& plugin : builder.plugins()) names.push_back(plugin.name);
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "autostart", "window-state",
                                             "deep-link"}));

  // The services are set up in that order, each once, with its settings from
  // the plugin map (none when the map has no entry).
  auto fake = std::make_shared<platform::fake::FakePlatform>();
  FrameworkSettings settings;
  // Only deep-link gets a settings entry, so only its setup line carries JSON.
  settings.plugin_settings["deep-link"] = nlohmann::json{{"desktop", {{"schemes", {"corvelle"}}}}};
  auto app = build_app_with_settings(std::move(builder), settings, nullptr, fake);
  ASSERT_TRUE(app.ok());
  // Setup runs during build_app, in the builder's final order, once per service, including the
  // service that was registered twice.
  EXPECT_EQ(log->get(),
            (std::vector<std::string>{
                "setup single-instance none", "setup autostart none", "setup window-state none",
                "setup deep-link {\"desktop\":{\"schemes\":[\"corvelle\"]}}"}));
  names.clear();
  for (const auto& plugin : registered_plugins(app.value().context())) names.push_back(plugin.name);
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "autostart", "window-state",
                                             "deep-link"}));
  EXPECT_NE(find_plugin(app.value().context(), "autostart"), nullptr);
  // Plugin lookup by name is case-sensitive and returns null on no match.
  EXPECT_EQ(find_plugin(app.value().context(), "Autostart"), nullptr);
  // Building makes no window.
  EXPECT_TRUE(fake->window_ids().empty());
  EXPECT_TRUE(window_labels(app.value().context()).empty());
}

TEST(AppBuilder, AFailingSetUpEndsTheBuildWithTheStartUpReport) {
  auto log = std::make_shared<Log>();
  bool state_released = false;
  // The service hands the application a value whose deleter sets a flag. That flag shows when the
  // application's managed state is destroyed.
  class ManagingService : public Service {
   public:
    explicit ManagingService(bool* flag) : flag_(flag) {}
    FrameworkResult<void> setup(const AppContext& app, const nlohmann::json*) override {
      // The deleter captures the flag pointer by value, so it does not depend on the service
      // object still being alive.
      bool* flag = flag_;
      app.manage(std::shared_ptr<int>(new int(0), [flag](int* p) {
        *flag = true;
        delete p;
      }));
      return Ok{};
    }
    bool* flag_;
  };
  AppBuilder builder = AppBuilder::with_defaults();
  builder.register_plugin("single-instance", std::make_shared<ManagingService>(&state_released));
  builder.register_plugin(
      "autostart",
      std::make_shared<RecordingService>(
          "autostart", log, make_framework_error(ErrorKind::other, "no program path")));
  builder.register_plugin("updater", std::make_shared<RecordingService>("updater", log));

  auto app = build_app_with_settings(std::move(builder), {}, nullptr,
                                     std::make_shared<platform::fake::FakePlatform>());
  ASSERT_TRUE(app.has_error());
  EXPECT_EQ(app.error().kind, ErrorKind::plugin_initialization);
  EXPECT_EQ(app.error().subject, "autostart");
  EXPECT_EQ(app.error().text(), "failed to initialize plugin `autostart`: no program path");
  // The start-up report puts the product name before the error kind and both quoted fields.
  EXPECT_EQ(
      build_failure_message("Corvelle", app.error()),
      "error while building Corvelle: PluginInitialization(\"autostart\", \"no program path\")");
  // The later service is not set up, and the half-built application is gone.
  EXPECT_EQ(log->get(), (std::vector<std::string>{"setup autostart none"}));
  // The flag shows that the state managed by the earlier service was released when the build
  // failed.
  EXPECT_TRUE(state_released);
}

class RunLoopTest : public FakeAppTest {};

TEST_F(RunLoopTest, FirstReadyRunsWindowsAssetsSetupHookServicesThenCallbackOnce) {
  auto log = std::make_shared<Log>();
  AppBuilder builder = AppBuilder::with_defaults();
  builder.register_plugin("window-state", std::make_shared<RecordingService>("window-state", log));
  builder.register_plugin("updater", std::make_shared<RecordingService>("updater", log));
  builder.set_setup_hook([this, log](const AppContext& app) -> FrameworkResult<void> {
    // Only the automatically created window exists when the hook starts.
    log->add("setup hook, windows: " + std::to_string(window_labels(app).size()) +
             ", fake windows: " + std::to_string(fake->window_ids().size()));
    // The hook creates "main" itself. The automatic "splash" window already exists by then.
    auto window = build_web_window(app, window_builder("main"));
    if (window.has_error()) return make_error(window.error());
    return Ok{};
  });
  FrameworkSettings settings;
  settings.automatic_windows.push_back(
      [log](const AppContext&) -> FrameworkResult<WebWindowBuilder> {
        log->add("automatic window");
        return window_builder("splash");
      });
  settings.prepare_assets = [log] { log->add("prepare assets"); };
  build(std::move(builder), std::move(settings));
  // The build step alone makes no window. Windows appear only once the loop starts.
  EXPECT_TRUE(fake->window_ids().empty()) << "no window before the first ready event";

  start_loop([log](const AppContext&, const RunEvent& event) {
    log->add(event.kind == RunEventKind::ready
                 ? "callback ready"
                 : "callback exit " + std::to_string(event.exit_code));
  });
  // "splash" is listed before "main" because automatic windows are made before the setup hook
  // runs.
  EXPECT_EQ(window_labels(context()), (std::vector<std::string>{"splash", "main"}));
  // The exit code passed to stop_loop is returned, and the same code reaches the services and the
  // callback.
  EXPECT_EQ(stop_loop(7), 7);
  // Setups happen at build time. At the first ready event come the automatic window, the assets,
  // the hook (seeing one window), the services' ready work in registration order, and then the
  // callback. At exit the services run first and the callback last.
  EXPECT_EQ(log->get(), (std::vector<std::string>{
                            "setup window-state none", "setup updater none", "automatic window",
                            "prepare assets", "setup hook, windows: 1, fake windows: 1",
                            "window-state ready", "updater ready", "callback ready",
                            "window-state exit 7", "updater exit 7", "callback exit 7"}));
}

TEST_F(RunLoopTest, ExitRunsServicesThenCallbackThenReleasesWindowsAndTray) {
  auto log = std::make_shared<Log>();
  class WindowCheckingService : public Service {
   public:
    WindowCheckingService(std::shared_ptr<Log> log, platform::fake::FakePlatform* fake)
        : log_(log), fake_(fake) {}
    void on_run_event(const AppContext&, const RunEvent& event) override {
      if (event.kind != RunEventKind::exit) return;
      // The exit work sees the window as it was (the window-state service
      // reads its geometry here).
      auto window = fake_->window(fake_->window_ids().front());
      log_->add(std::string("service exit, window visible: ") + (window->visible ? "yes" : "no"));
    }
    std::shared_ptr<Log> log_;
    platform::fake::FakePlatform* fake_;
  };
  AppBuilder builder = AppBuilder::with_defaults();
  builder.register_plugin("window-state", std::make_shared<WindowCheckingService>(log, fake.get()));
  builder.set_setup_hook([](const AppContext& app) -> FrameworkResult<void> {
    auto window = build_web_window(app, window_builder("main"));
    if (window.has_error()) return make_error(window.error());
    auto item = new_menu_item(app, "tray-quit", "Quit Corvelle", ItemState::enabled);
    if (item.has_error()) return make_error(item.error());
    auto menu = new_menu_from_items(app, {item.value()});
    if (menu.has_error()) return make_error(menu.error());
    auto tray = build_tray_icon(app, TrayIconBuilder("main-tray").set_menu(menu.value()));
    if (tray.has_error()) return make_error(tray.error());
    return Ok{};
  });
  // Activating the "tray-quit" item asks for exit code 0. request_app_exit returns true while the
  // loop is still running.
  builder.add_menu_command_hook([](const AppContext& app, MenuCommand command) {
    if (std::string_view(command) == "tray-quit") {
      EXPECT_TRUE(request_app_exit(app, 0));
    }
  });
  build(std::move(builder));
  start_loop([log](const AppContext&, const RunEvent& event) {
    if (event.kind == RunEventKind::exit) log->add("callback exit");
  });
  // The tray id is read before the exit so that the destroyed tray can still be looked up
  // afterwards.
  auto tray_id = fake->tray_ids().front();
  EXPECT_TRUE(fake->activate_menu_item("tray-quit"));
  // join_loop waits for the loop to end by itself after the menu-driven exit request, and returns
  // its exit code.
  EXPECT_EQ(join_loop(), 0);
  // The service's exit work saw the window still visible, and it ran before the callback.
  EXPECT_EQ(log->get(),
            (std::vector<std::string>{"service exit, window visible: yes", "callback exit"}));
  // Only after the exit work is the window hidden and the tray destroyed and removed from the
  // context's list.
  EXPECT_FALSE(fake->window(fake->window_ids().front())->visible);
  EXPECT_TRUE(fake->tray(tray_id)->destroyed);
  EXPECT_TRUE(tray_icon_ids(context()).empty());
  EXPECT_EQ(fake->loop_exit_code(), 0);
  // The loop has ended: an exit can no longer be asked for.
  EXPECT_FALSE(request_app_exit(context(), 0));
}

TEST(RunLoopDeathTest, RunEndsTheProcessWithTheRequestedCodeAfterTheServicesExitWork) {
  // The "threadsafe" style re-runs the test binary for the child, rather than forking a process
  // that may already have running threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  class ExitWork : public Service {
    void on_run_event(const AppContext& app, const RunEvent& event) override {
      // The exit requested at ready makes run() end the process with code 3, once the exit work
      // has printed its line.
      if (event.kind == RunEventKind::ready) (void)request_app_exit(app, 3);
      if (event.kind == RunEventKind::exit) std::cerr << "service exit work done" << std::endl;
    }
  };
  EXPECT_EXIT(
      {
        AppBuilder builder = AppBuilder::with_defaults();
        builder.register_plugin("window-state", std::make_shared<ExitWork>());
        auto app = build_app_with_settings(std::move(builder), {}, nullptr,
                                           std::make_shared<platform::fake::FakePlatform>());
        app.value().run({});
      },
      ::testing::ExitedWithCode(3),
      "service exit work done\n(.|\n)*fake platform: exit_process\\(3\\)");
}

TEST(RunLoopDeathTest, AFailingSetupHookIsFatalWithTheSetupText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        AppBuilder builder = AppBuilder::with_defaults();
        builder.set_setup_hook([](const AppContext&) -> FrameworkResult<void> {
          // A hook error is fatal even through run_return: the process exits with code 101 and
          // prints the setup text around the error's own text.
          return make_error(make_framework_error(ErrorKind::tray_icon, "no notification area"));
        });
        auto app = build_app_with_settings(std::move(builder), {}, nullptr,
                                           std::make_shared<platform::fake::FakePlatform>());
        (void)app.value().run_return({});
      },
      ::testing::ExitedWithCode(101),
      "Failed to setup app: error encountered during setup hook: tray icon error: no notification "
      "area");
}

TEST_F(RunLoopTest, HandlesKeptInAWindowHookAndATaskDoNotOutliveTheLoop) {
  // As the shell's main window and the update schedule do: a window hook and
  // a sleeping task each keep a handle of the application. Once the loop has
  // ended and the App is gone, the shared state goes (its deleter marks it).
  using Tracked = std::shared_ptr<int>;
  auto released = std::make_shared<bool>(false);
  AppBuilder builder = AppBuilder::with_defaults();
  builder.set_setup_hook([](const AppContext& app) -> FrameworkResult<void> {
    WebWindowBuilder window = window_builder("main");
    window.set_navigation_hook(
        [kept = clone_app_context(app)](const NavigationRequest&) { return kept.same_app(kept); });
    auto built = build_web_window(app, std::move(window));
    if (built.has_error()) return make_error(built.error());
    // The coroutine is called at once with a clone as its argument, so its frame owns that clone.
    // The 24-hour sleep keeps the task pending when the loop ends.
    spawn_detached(app, [](AppContext kept) -> asio::awaitable<void> {
      co_await init_async_runtime_once(kept).sleep_for(std::chrono::hours(24));
    }(clone_app_context(app)));
    return Ok{};
  });
  build(std::move(builder));
  EXPECT_TRUE(context().manage(Tracked(new int(0), [released](int* p) {
    *released = true;
    delete p;
  })));
  start_loop();
  // While the loop runs, the managed state must still be alive.
  EXPECT_FALSE(*released);
  EXPECT_EQ(stop_loop(0), 0);
  // Destroying the App must drop the clones held by the hook and the sleeping task too. Otherwise
  // the deleter never runs.
  app.reset();
  EXPECT_TRUE(*released) << "a handle kept in a hook or a task still holds the application";
}

TEST_F(RunLoopTest, ATaskThatAsksForTheRuntimeWhileTheLoopEndsDoesNotOutliveIt) {
  // A task still running when the loop ends asks for the runtime and sleeps
  // on it. It must find the runtime being stopped, not a fresh one that its
  // sleep (holding the task and its handle) would keep alive with the state.
  // The task asks once the runtime's stop has begun: when the timer of
  // another task's sleep has been cancelled, which the stop does first (and
  // the stop then waits for this task's worker).
  auto released = std::make_shared<bool>(false);
  // The exit callback fulfils this promise. The second task holds a shared_future copy and blocks
  // on it.
  auto loop_ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> ended = loop_ended->get_future().share();
  auto asked_while_stopping = std::make_shared<std::atomic<bool>>(false);
  platform::fake::FakeClock& clock = fake->fake_clock();
  AppBuilder builder = AppBuilder::with_defaults();
  builder.set_setup_hook(
      [&clock, ended, asked_while_stopping](const AppContext& app) -> FrameworkResult<void> {
        // This task's one-hour sleep puts a timer on the fake clock. The runtime's stop cancels
        // that timer first, which is the signal that stopping has begun.
        spawn_detached(app, [](AppContext kept) -> asio::awaitable<void> {
          co_await init_async_runtime_once(kept).sleep_for(std::chrono::hours(1));
        }(clone_app_context(app)));
        spawn_detached(
            app,
            [](AppContext kept, std::shared_future<void> ended, platform::fake::FakeClock& clock,
               std::shared_ptr<std::atomic<bool>> asked) -> asio::awaitable<void> {
              // The wait blocks this task's worker until the loop's exit event has fired.
              ended.wait();
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
              // The loop polls, with up to 20 seconds of real time, until the first task's timer
              // is gone. That is the point at which the stop has begun.
              while (!clock.pending_deadlines().empty() &&
                     std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              *asked = clock.pending_deadlines().empty();
              // It then asks for the runtime during the stop. It must get the stopping runtime, so
              // that the sleep ends and the clone is dropped.
              co_await init_async_runtime_once(kept).sleep_for(std::chrono::hours(24));
            }(clone_app_context(app), ended, clock, asked_while_stopping));
        return Ok{};
      });
  build(std::move(builder));
  EXPECT_TRUE(context().manage(std::shared_ptr<int>(new int(0), [released](int* p) {
    *released = true;
    delete p;
  })));
  start_loop([loop_ended](const AppContext&, const RunEvent& event) {
    if (event.kind == RunEventKind::exit) loop_ended->set_value();
  });
  // Stopping waits until one timer is pending. Otherwise the first task's timer might not exist
  // yet for the stop to cancel.
  clock.wait_for_pending_timers(1);
  EXPECT_EQ(stop_loop(0), 0);
  app.reset();
  EXPECT_TRUE(*asked_while_stopping) << "the runtime's stop did not begin";
  EXPECT_TRUE(*released) << "the task's handle still holds the application";
}

TEST(AppContext, SharedStateIsReleasedWithTheLastClone) {
  // The state's deleter marks its release.
  using Tracked = std::shared_ptr<int>;
  auto released = std::make_shared<bool>(false);
  // The optional lets the clone outlive the scope in which the App is built and destroyed.
  std::optional<AppContext> clone;
  {
    auto app = build_app_with_settings(AppBuilder::with_defaults(), {}, nullptr,
                                       std::make_shared<platform::fake::FakePlatform>());
    ASSERT_TRUE(app.ok());
    EXPECT_TRUE(app.value().context().manage(Tracked(new int(0), [released](int* p) {
      *released = true;
      delete p;
    })));
    clone = clone_app_context(app.value().context());
    // same_app is true for a clone and the context it was made from.
    EXPECT_TRUE(clone->same_app(app.value().context()));
  }
  // The App was destroyed at the end of the scope, but the clone still keeps the shared state.
  EXPECT_FALSE(*released) << "a clone still holds the application";
  // A copy of the clone is used and destroyed on another thread. The original clone still holds
  // the state, so nothing is released.
  std::thread([copy = *clone] { (void)copy.try_state<Tracked>(); }).join();
  EXPECT_FALSE(*released);
  clone.reset();
  // Resetting the last clone runs the deleter.
  EXPECT_TRUE(*released);
}

}  // namespace
}  // namespace corvelle::framework
