// The start-up sequence on the fake platform: service order, the
// configuration thread, and the exit codes and texts of start-up.
#include "main/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/fatal.h"
#include "main/process_entry.h"
#include "platform/fake/fake_platform.h"
#include "services/window_state.h"

namespace corvelle::startup {
namespace {

// Every death test here runs in the "threadsafe" style, where the child re-runs the test binary up
// to the statement instead of continuing a forked copy; this matters because start-up spawns a
// configuration thread and the platform may start others.
class StartupDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Keeps every default of framework::Service; only its identity counts, since the tests compare the
// shared pointers the builder holds.
class RecordingService : public framework::Service {};

// Its setup always fails with an error of kind other, so the build error report can be checked for
// the plugin's name and for the message "settings unreadable".
class FailingService : public framework::Service {
 public:
  framework::FrameworkResult<void> setup(const framework::AppContext&,
                                         const nlohmann::json*) override {
    return make_error(
        framework::make_framework_error(framework::ErrorKind::other, "settings unreadable"));
  }
};

// Names of the registered plugins in the builder's order, so that a whole order is compared in one
// assertion.
std::vector<std::string> plugin_names(const framework::AppBuilder& builder) {
  std::vector<std::string> names;
  for (const framework::ShellPlugin& plugin : builder.plugins()) names.push_back(plugin.name);
  return names;
}

// Index i here matches index i of the slots below, and window-state sits at index 1, which the
// window-state check relies on.
const std::vector<std::string> EXPECTED_ORDER = {"single-instance", "window-state", "autostart",
                                                 "deep-link",       "notification", "dialog",
                                                 "updater"};

TEST(Startup, ServicesAreRegisteredInTheirFixedOrder) {
  ShellServices services;
  // Pointers to the seven fields in the same order as EXPECTED_ORDER, so slot i is expected to
  // become plugin i.
  std::vector<std::shared_ptr<framework::Service>*> slots = {
      &services.single_instance, &services.window_state, &services.autostart, &services.deep_link,
      &services.notification,    &services.dialog,       &services.updater};
  // Fill the slots in reverse, so that the order cannot come from the
  // order in which the objects were made.
  for (auto it = slots.rbegin(); it != slots.rend(); ++it)
    **it = std::make_shared<RecordingService>();

  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  register_services(builder, services);
  // The equality also shows that with_defaults adds no plugins of its own, since any extra entry
  // would lengthen the list.
  ASSERT_EQ(plugin_names(builder), EXPECTED_ORDER);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Equal shared pointers mean the very object from the slot, not merely one of the same type.
    EXPECT_EQ(builder.plugins()[i].service, *slots[i]) << EXPECTED_ORDER[i];
  }
}

// Only notification is set, and the six empty slots must still be registered by name and in place,
// with a null service.
TEST(Startup, ServicesNotBuiltInKeepTheirNamesAndPlaces) {
  ShellServices services;
  services.notification = std::make_shared<RecordingService>();
  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  register_services(builder, services);
  ASSERT_EQ(plugin_names(builder), EXPECTED_ORDER);
  for (std::size_t i = 0; i < builder.plugins().size(); ++i) {
    // Both sides are true only at index 4; at every other index, false must compare with false.
    EXPECT_EQ(builder.plugins()[i].service != nullptr, EXPECTED_ORDER[i] == "notification")
        << EXPECTED_ORDER[i];
  }
}

// The window-state service as the program makes and registers it: the mask
// and file name it works with, not constants beside it.
TEST(Startup, WindowStateNeverSavesVisibility) {
  auto made = services::make_shell_window_state_service();
  // The dynamic_cast yields null, and the assertion stops the check, if the factory returns any
  // other Service type.
  auto* service = dynamic_cast<services::WindowStateService*>(made.get());
  ASSERT_NE(service, nullptr);
  // The whole mask must equal 0x37, so any flag added or removed breaks this; the next check pins
  // SAVE_VISIBLE alone as unset.
  EXPECT_EQ(service->options().mask.bits, 0x37u);
  EXPECT_FALSE(service->options().mask.has(services::SAVE_VISIBLE));
  EXPECT_EQ(service->options().file_name, ".window-state.json");

  ShellServices shell;
  shell.window_state = made;
  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  register_services(builder, shell);
  // Registering the made service puts it at index 1 under its name, and it is still the same
  // object.
  EXPECT_EQ(builder.plugins()[1].name, "window-state");
  EXPECT_EQ(builder.plugins()[1].service, made);
}

// The body lambda runs on the thread that run_context_thread spawns through the fake platform. It
// records that thread's stack size, system name and report name, and whether it differs from the
// caller, then does the real work through context_thread_body.
TEST(ContextThread, BuildsOnItsOwnNamedThreadWithAnEightMebibyteStack) {
  const pthread_t caller = pthread_self();
  std::size_t stack_size = 0;
  std::string os_name;
  std::string report_name;
  bool other_thread = false;
  platform::fake::FakePlatform fake;
  auto result = run_context_thread(fake, AssetSource{}, [&](AssetSource assets) {
    pthread_attr_t attributes;
    // If the attributes cannot be read, stack_size stays 0 and the size check below fails.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      (void)pthread_attr_getstacksize(&attributes, &stack_size);
      pthread_attr_destroy(&attributes);
    }
    // 32 bytes is above the 16-byte minimum that pthread_getname_np takes on Linux.
    char name[32] = {};
    (void)pthread_getname_np(pthread_self(), name, sizeof name);
    os_name = name;
    report_name = current_thread_name();
    other_thread = !pthread_equal(pthread_self(), caller);
    return context_thread_body(assets);
  });
  ASSERT_TRUE(result.ok()) << result.error().message;
  // At least, not equal: the size read back from a running thread can exceed the size requested.
  EXPECT_GE(stack_size, std::size_t{8 * 1024 * 1024});
  EXPECT_EQ(os_name, "build-context");
  EXPECT_EQ(report_name, "build-context");
  EXPECT_TRUE(other_thread);
  // The fake records each spawn as a name and a requested size; exactly one is expected, of
  // 8388608 bytes, that is 8 × 1024 × 1024.
  EXPECT_EQ(fake.thread_spawns(),
            (std::vector<std::pair<std::string, std::size_t>>{{"build-context", 8388608}}));
  // The whole context came back across the join.
  EXPECT_EQ(result->app_settings.windows.size(), 1u);
  // These counts come from the built-in context that the default AssetSource yields, and the same
  // sixteen are checked at the hand-over below.
  EXPECT_EQ(result->permission_table.allowed_commands.size(), 16u);
  EXPECT_EQ(result->permission_manifests.size(), 16u);
}

// A body's error string and a thrown exception both come back as Kind::body, and the thrown one
// keeps only its what() as the message.
TEST(ContextThread, BodyFailuresComeBackAsErrors) {
  platform::fake::FakePlatform fake;
  auto failed = run_context_thread(fake, AssetSource{},
                                   [](AssetSource) -> Result<BuiltInContext, std::string> {
                                     return make_error(std::string("built-in URL does not parse"));
                                   });
  ASSERT_TRUE(failed.has_error());
  EXPECT_EQ(failed.error().kind, ContextThreadError::Kind::body);
  // The body kind's text is a fixed prefix followed by the body's message.
  EXPECT_EQ(context_thread_failure_text(failed.error()),
            "the generated context failed during its creation: built-in URL does not parse");

  auto thrown = run_context_thread(
      fake, AssetSource{},
      [](AssetSource) -> Result<BuiltInContext, std::string> { throw std::runtime_error("boom"); });
  ASSERT_TRUE(thrown.has_error());
  EXPECT_EQ(thrown.error().kind, ContextThreadError::Kind::body);
  EXPECT_EQ(thrown.error().message, "boom");

  // The spawn kind's text names the 8MiB stack and appends the message unchanged.
  EXPECT_EQ(context_thread_failure_text({ContextThreadError::Kind::spawn, "Os { code: 11 }"}),
            "unable to create thread with 8MiB stack: Os { code: 11 }");
  // The OS error's debug text; the spawn-failure death test below matches it by its "Os { code: 8,
  // " start.
  EXPECT_EQ(os_error_debug_text(platform::OsError{8, "Not enough memory."}),
            "Os { code: 8, message: \"Not enough memory.\" }");
}

// Runs start-up on a fake platform in the death-test child.
[[noreturn]] void start(ShellServices services, ShellHooks hooks) {
  // Named first, so that the panic reports matched below name thread 'main'.
  name_main_thread();
  run_shell(std::move(services), std::move(hooks),
            std::make_shared<platform::fake::FakePlatform>());
}

// The output must start with "setup ran" and later hold exit_process(0), so the exit requested
// inside setup ends as the platform's exit with code 0, reported after the hook's line.
TEST_F(StartupDeathTest, QuitThroughTheEventLoopExitsWithZero) {
  EXPECT_EXIT(
      {
        ShellHooks hooks;
        hooks.setup = [](const framework::AppContext& app) -> framework::FrameworkResult<void> {
          // The configuration is there, and no window exists before the
          // setup hook makes one.
          auto& fake = static_cast<platform::fake::FakePlatform&>(app.platform());
          // Any such line would come before "setup ran" and break the anchored match.
          if (!fake.window_ids().empty()) std::fputs("a window exists before setup\n", stderr);
          // at(0) throws if the configuration has no windows.
          if (app.config().app_settings.windows.at(0).label == "main")
            std::fputs("setup ran\n", stderr);
          (void)framework::request_app_exit(app, 0);
          return Ok{};
        };
        start(ShellServices{}, std::move(hooks));
      },
      ::testing::ExitedWithCode(0), "^setup ran\n.*exit_process\\(0\\)");
}

// In the single-instance slot, which is first in order, its setup prints only if the full context,
// with sixteen commands and sixteen manifests, is already in place; it then ends the process with
// code 0.
TEST_F(StartupDeathTest, ASecondInstanceBuildsTheWholeContextBeforeHandingOver) {
  class HandOver : public framework::Service {
   public:
    framework::FrameworkResult<void> setup(const framework::AppContext& app,
                                           const nlohmann::json*) override {
      if (app.config().permission_table.allowed_commands.size() == 16 &&
          app.config().permission_manifests.size() == 16) {
        std::fputs("context complete at hand-over\n", stderr);
      }
      // std::_Exit skips flushing the stdio streams, so stderr is flushed first.
      std::fflush(stderr);
      std::_Exit(0);
    }
  };
  EXPECT_EXIT(
      {
        ShellServices services;
        services.single_instance = std::make_shared<HandOver>();
        start(std::move(services), ShellHooks{});
      },
      ::testing::ExitedWithCode(0), "context complete at hand-over");
}

// The updater, last in order, fails its setup. The report must name the product, a
// PluginInitialization error that mentions updater, and the service's message, and the exit code
// must be 101.
TEST_F(StartupDeathTest, AFailedBuildEndsWith101AndNamesTheProduct) {
  EXPECT_EXIT(
      {
        ShellServices services;
        services.updater = std::make_shared<FailingService>();
        start(std::move(services), ShellHooks{});
      },
      ::testing::ExitedWithCode(101),
      "thread 'main' panicked at .*\nerror while building Corvelle: "
      "PluginInitialization\\(.*updater.*"
      "settings unreadable");
}

// A setup hook's error is wrapped twice, as a setup failure and as a setup-hook error, in front of
// its own message.
TEST_F(StartupDeathTest, AFailedSetupHookEndsWith101) {
  EXPECT_EXIT(
      {
        ShellHooks hooks;
        hooks.setup = [](const framework::AppContext&) -> framework::FrameworkResult<void> {
          return make_error(
              framework::make_framework_error(framework::ErrorKind::other, "no tray icon"));
        };
        start(ShellServices{}, std::move(hooks));
      },
      ::testing::ExitedWithCode(101),
      "Failed to setup app: error encountered during setup hook: no tray icon");
}

// Exceptions nobody catches, wherever they start, end the program like its
// other fatal errors: the report on standard error and exit code 101.
TEST_F(StartupDeathTest, UncaughtExceptionsEndWith101AndTheFatalReport) {
  // A setup hook that throws fails the set-up.
  EXPECT_EXIT(
      {
        install_fatal_terminate_handler();
        ShellHooks hooks;
        hooks.setup = [](const framework::AppContext&) -> framework::FrameworkResult<void> {
          // With the terminate handler installed, the hook's exception is reported as a set-up
          // failure, with its what() after "uncaught exception: ".
          throw std::runtime_error("tray store corrupt");
        };
        start(ShellServices{}, std::move(hooks));
      },
      ::testing::ExitedWithCode(101),
      "^thread 'main' panicked at [^\n]*\nFailed to setup app: error encountered during "
      "setup hook: uncaught exception: tray store corrupt\n$");
  EXPECT_EXIT(
      {
        install_fatal_terminate_handler();
        ShellHooks hooks;
        hooks.setup = [](const framework::AppContext&) -> framework::FrameworkResult<void> {
          // A thrown value that is no std::exception has no what(), so the report says its type is
          // unknown.
          throw 42;
        };
        start(ShellServices{}, std::move(hooks));
      },
      ::testing::ExitedWithCode(101),
      "Failed to setup app: error encountered during setup hook: uncaught exception of an "
      "unknown type\n$");
  // An exception that leaves a noexcept function (a C callback's edge).
  EXPECT_EXIT(
      {
        install_fatal_terminate_handler();
        name_main_thread();
        const std::vector<int> none;
        [&]() noexcept { (void)none.at(3); }();
      },
      ::testing::ExitedWithCode(101),
      "^thread 'main' panicked at [^\n]*\nuncaught exception: [^\n]*which is 3[^\n]*\n$");
  // Another thread of the program, with its own name in the report.
  EXPECT_EXIT(
      {
        install_fatal_terminate_handler();
        std::thread([] {
          // Named before throwing, so that the report names 'dialog' rather than 'main'.
          set_current_thread_name("dialog");
          // An exception escaping a std::thread's function calls std::terminate, which ends the
          // whole process with 101.
          throw std::runtime_error("no answer");
        }).join();
      },
      ::testing::ExitedWithCode(101),
      "^thread 'dialog' panicked at [^\n]*\nuncaught exception: no answer\n$");
  // std::terminate without an exception (a broken invariant of the library).
  EXPECT_EXIT(
      {
        install_fatal_terminate_handler();
        name_main_thread();
        std::terminate();
      },
      ::testing::ExitedWithCode(101),
      "thread 'main' panicked at [^\n]*\nterminate called without an active exception\n$");
}

// The fake fails the configuration thread's spawn with a not-enough-memory OS error. run_shell
// reports it as a panic on 'main', with the spawn text and exit code 101.
TEST_F(StartupDeathTest, AConfigurationThreadThatCannotStartEndsWith101) {
  EXPECT_EXIT(
      {
        name_main_thread();
        auto fake = std::make_shared<platform::fake::FakePlatform>();
        fake->fail_thread_spawn(platform::os_error(platform::OS_ERROR_NOT_ENOUGH_MEMORY));
        run_shell(ShellServices{}, ShellHooks{}, fake);
      },
      ::testing::ExitedWithCode(101),
      "thread 'main' panicked at .*\nunable to create thread with 8MiB stack: Os \\{ code: 8, ");
}

// Unlike a spawn failure, a context body's error prints only its failure text.
TEST_F(StartupDeathTest, AFailedContextBuildEndsWith101) {
  // One line on standard error, no panic report.
  EXPECT_EXIT(
      {
        name_main_thread();
        run_shell(ShellServices{}, ShellHooks{}, std::make_shared<platform::fake::FakePlatform>(),
                  [](AssetSource) -> Result<BuiltInContext, std::string> {
                    // The body's error string reaches standard error unchanged, after the prefix
                    // checked in BodyFailuresComeBackAsErrors.
                    return make_error(std::string("built-in URL does not parse"));
                  });
      },
      ::testing::ExitedWithCode(101),
      "^the generated context failed during its creation: built-in URL does not parse\n$");
}

}  // namespace
}  // namespace corvelle::startup
