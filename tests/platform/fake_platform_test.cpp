// The fake layer: what it records and answers, as the shell's tests rely on it.
#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <thread>

namespace corvelle::platform::fake {
namespace {

using namespace std::chrono_literals;

constexpr const char* RUN_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Keys exist only once registry_create_key has made them. A key opened with read access can query
// values but is refused set_value. Writing needs a key opened with set_value access.
TEST(FakeRegistry, KeysAreOpenedNeverCreatedAndValuesFollowTheAccessRights) {
  FakePlatform fake;
  // Before the key is created, it is absent in both views: opening it fails with file-not-found,
  // and registry_key_exists is false.
  auto missing = fake.open_registry_key(RUN_KEY, RegistryAccess::read);
  ASSERT_TRUE(missing.has_error());
  EXPECT_EQ(missing.error().code, OS_ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fake.registry_key_exists(RUN_KEY));

  fake.registry_create_key(RUN_KEY);
  // The lower-case spelling opens the key created above, so key paths match without regard to
  // case.
  auto reader = fake.open_registry_key("software\\microsoft\\windows\\currentversion\\run",
                                       RegistryAccess::read);
  ASSERT_TRUE(reader.ok()) << "key paths compare case-insensitively";
  EXPECT_EQ(reader.value()->query_value("Corvelle").error().code, OS_ERROR_FILE_NOT_FOUND);
  RegistryValue value{RegistryValueType::sz, reg_sz_data("C:\\Corvelle.exe ")};
  // A handle opened for reading refuses the write with access denied. Since writes ends up holding
  // exactly two entries, this refused write was not recorded.
  EXPECT_EQ(reader.value()->set_value("Corvelle", value).error().code, OS_ERROR_ACCESS_DENIED);

  auto writer = fake.open_registry_key(RUN_KEY, RegistryAccess::set_value);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer.value()->set_value("Corvelle", value).ok());
  // The reader handle was opened before the write, yet it sees the value written through the
  // writer. Both handles share one store, and value names also match case-insensitively.
  EXPECT_EQ(reader.value()->query_value("CORVELLE").value(), value);
  EXPECT_EQ(fake.registry_get(RUN_KEY, "corvelle"), value);
  ASSERT_TRUE(writer.value()->delete_value("Corvelle").ok());
  // A second delete of the same name fails with file-not-found. The count of two below shows that
  // this failed delete is not recorded either.
  EXPECT_EQ(writer.value()->delete_value("Corvelle").error().code, OS_ERROR_FILE_NOT_FOUND);
  auto writes = fake.registry_writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].kind, FakeRegistryWrite::Kind::set_value);
  EXPECT_EQ(writes[0].key, RUN_KEY);
  EXPECT_EQ(writes[0].name, "Corvelle");
  EXPECT_EQ(writes[0].value, value);
  EXPECT_EQ(writes[1].kind, FakeRegistryWrite::Kind::delete_value);

  // An injected open failure applies only to the access right it names, so read opens still
  // succeed. Passing 0 as the code clears the failure again.
  fake.registry_fail_open(RUN_KEY, RegistryAccess::set_value, OS_ERROR_ACCESS_DENIED);
  EXPECT_EQ(fake.open_registry_key(RUN_KEY, RegistryAccess::set_value).error().code,
            OS_ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fake.open_registry_key(RUN_KEY, RegistryAccess::read).ok());
  fake.registry_fail_open(RUN_KEY, RegistryAccess::set_value, 0);
  EXPECT_TRUE(fake.open_registry_key(RUN_KEY, RegistryAccess::set_value).ok());
}

TEST(FakeSingleInstance, AMutexHeldElsewhereAlreadyExistsAndOursIsReleasedWithItsHandle) {
  FakePlatform fake;
  {
    // The first create of a name the fake does not hold reports created and adds the name to
    // held_mutexes.
    auto first = fake.create_named_mutex("test.corvelle.desktop-sim");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value().creation, MutexCreation::created);
    EXPECT_EQ(fake.held_mutexes(), (std::set<std::string>{"test.corvelle.desktop-sim"}));
    // A second create of the same name reports already_existed, as it would in a second process.
    auto second = fake.create_named_mutex("test.corvelle.desktop-sim");
    EXPECT_EQ(second.value().creation, MutexCreation::already_existed);
  }
  // Once the scope closes, both results are destroyed and the name is no longer held, so the mutex
  // lives only as long as its handle.
  EXPECT_TRUE(fake.held_mutexes().empty());
  // A foreign mutex behaves as if another process holds it. Creating it reports already_existed,
  // but the fake never counts it among its own held names.
  fake.add_foreign_mutex("other-sim");
  auto foreign = fake.create_named_mutex("other-sim");
  EXPECT_EQ(foreign.value().creation, MutexCreation::already_existed);
  EXPECT_TRUE(fake.held_mutexes().empty());
}

TEST(FakeSingleInstance, CopyDataReachesOurMessageWindowOnTheLoopAndForeignOnesOnTheSender) {
  FakePlatform fake;
  std::thread::id handled_on;
  std::vector<std::uint8_t> received;
  // The handler records its thread and the bytes it got. It answers 1 only for id 1542, so a
  // return of 1 shows that the handler's own answer came back.
  auto window = fake.create_message_window(
      "app-sic", "app-siw", [&](std::uint64_t id, std::span<const std::uint8_t> data) {
        handled_on = std::this_thread::get_id();
        received.assign(data.begin(), data.end());
        return static_cast<std::intptr_t>(id == 1542 ? 1 : 0);
      });
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(fake.message_windows(),
            (std::vector<std::pair<std::string, std::string>>{{"app-sic", "app-siw"}}));

  // The loop runs on its own thread. wait_until_running must return first, so that delivery has a
  // running loop to hand the message to.
  std::thread loop([&] { (void)fake.run_event_loop({}); });
  fake.wait_until_running();
  std::vector<std::uint8_t> text{'/', '|', 'a', 0};
  // Delivery runs the handler on the loop thread, which is checked against loop.get_id(), and
  // returns the handler's answer. The bytes include the trailing zero, four in all.
  EXPECT_EQ(fake.deliver_copy_data("app-sic", "app-siw", 1542, text),
            std::optional<std::intptr_t>(1));
  EXPECT_EQ(handled_on, loop.get_id());
  EXPECT_EQ(received, text);
  // A window name that no registered window has gives nullopt instead of an answer.
  EXPECT_EQ(fake.deliver_copy_data("app-sic", "other", 1542, text), std::nullopt);

  // The second process's side: the running instance's window is found and
  // answers synchronously.
  fake.add_foreign_message_window("run-sic", "run-siw",
                                  [](std::uint64_t, std::span<const std::uint8_t> data) {
                                    // This handler answers with the byte count, so the 4 returned
                                    // by send_copy_data is the length of text.
                                    return static_cast<std::intptr_t>(data.size());
                                  });
  auto address = fake.find_message_window("run-sic", "run-siw");
  ASSERT_TRUE(address);
  // The foreign window answers synchronously on the calling thread, and the fake keeps a record of
  // the bytes sent.
  EXPECT_EQ(fake.send_copy_data(*address, 1542, text).value(), 4);
  ASSERT_EQ(fake.sent_copy_data().size(), 1u);
  EXPECT_EQ(fake.sent_copy_data()[0].bytes, text);
  EXPECT_FALSE(fake.find_message_window("run-sic", "nope"));
  // An address that belongs to no window fails with invalid-window-handle.
  EXPECT_EQ(fake.send_copy_data(MessageWindowAddress{9999}, 1, text).error().code,
            OS_ERROR_INVALID_WINDOW_HANDLE);

  // Resetting the handle unregisters the window, which leaves message_windows empty.
  window.value().reset();
  EXPECT_TRUE(fake.message_windows().empty());
  ASSERT_TRUE(fake.request_exit(0));
  loop.join();
}

TEST(FakeDialogs, QueuedAnswersComeAtOnceOthersWaitForTheTest) {
  FakePlatform fake;
  TaskDialogConfig config;
  config.window_title = "Update available";
  config.buttons = {{1000, "Update now"}, {1001, "Later"}};
  // A queued answer is taken by the next dialog shown, so show_task_dialog returns 1000 at once.
  fake.queue_dialog_answer(1000);
  EXPECT_EQ(fake.show_task_dialog(config).value(), 1000);

  // No answer is queued for this second dialog, so its call blocks. It runs on another thread so
  // that the test can answer it.
  auto open = std::async(std::launch::async, [&] { return fake.show_task_dialog(config); });
  // wait_for_dialogs(2) returns once both dialogs are recorded. The 10 ms wait then confirms that
  // the call is still blocked.
  fake.wait_for_dialogs(2);
  EXPECT_EQ(open.wait_for(10ms), std::future_status::timeout);
  EXPECT_FALSE(fake.dialogs()[1].answer.has_value());
  // Index 1 is the second dialog shown. Answering it with an error makes the blocked call return
  // that error.
  fake.answer_dialog(1, make_error(OsError{0, "could not show"}));
  EXPECT_TRUE(open.get().has_error());
  auto dialogs = fake.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_TRUE(dialogs[1].config.same_configuration(config));
}

TEST(FakeClock, FiresEqualDeadlinesInOrderAndRunsSettleHooksBetweenDeadlines) {
  FakeClock clock;
  std::vector<std::string> log;
  // The hook logs the clock's time in nanoseconds, so 1000000000 is one second.
  auto hook = clock.add_settle_hook(
      [&] { log.push_back("settle at " + std::to_string(clock.now().since_origin.count())); });
  auto b = clock.call_at(Instant{2s}, [&] { log.push_back("b"); });
  auto a1 = clock.call_at(Instant{1s}, [&] { log.push_back("a1"); });
  auto a2 = clock.call_at(Instant{1s}, [&] { log.push_back("a2"); });
  auto gone = clock.call_at(Instant{1s}, [&] { log.push_back("cancelled"); });
  // A timer cancelled before the advance never fires.
  gone.cancel();
  // A timer set while firing, within reach of the same advance.
  std::optional<TimerRegistration> later;
  // This callback sets a timer at 3s while the advance to 5s is already running, and that timer
  // still fires within the same advance.
  auto c = clock.call_at(Instant{2s},
                         [&] { later = clock.call_at(Instant{3s}, [&] { log.push_back("c"); }); });
  // Deadlines fire in time order, and equal ones fire in the order they were set: a1, a2, then
  // settle at 1s. At 2s come b, then c's callback, then settle. At 3s the new timer fires, then
  // settle. No settle follows at 5s, because no deadline lies there.
  clock.advance(5s);
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "settle at 1000000000", "b",
                                           "settle at 2000000000", "c", "settle at 3000000000"}));
  EXPECT_EQ(clock.now(), Instant{5s});
  clock.remove_settle_hook(hook);
  // An empty list of pending deadlines shows that every timer either fired or was cancelled.
  EXPECT_TRUE(clock.pending_deadlines().empty());
}

TEST(FakeEventLoop, RunsJobsInOrderDrainsTheQueueBeforeExitAndRefusesPostsAfterwards) {
  FakePlatform fake;
  std::vector<std::string> log;
  // A job posted before the loop starts is kept, and it runs after the ready event.
  EXPECT_TRUE(fake.post_to_event_loop([&] { log.push_back("queued before start"); }));
  // Before any run, the constructing thread counts as the loop thread.
  EXPECT_TRUE(fake.is_event_loop_thread()) << "the constructing thread, before the loop runs";
  std::thread loop([&] {
    int code = fake.run_event_loop([&](const PlatformRunEvent& event) {
      log.push_back(event.kind == RunEventKind::ready ? "ready"
                                                      : "exit " + std::to_string(event.exit_code));
      if (event.kind == RunEventKind::ready) {
        // The exit is asked inside the ready event. A job posted after the request still runs
        // before the exit event.
        EXPECT_TRUE(fake.request_exit(4));
        EXPECT_TRUE(
            fake.post_to_event_loop([&] { log.push_back("queued after the exit request"); }));
      }
    });
    EXPECT_EQ(code, 4);
  });
  loop.join();
  EXPECT_EQ(log, (std::vector<std::string>{"ready", "queued before start",
                                           "queued after the exit request", "exit 4"}));
  // Once the run has ended, posts, exit requests and run_on_loop all return false, and no thread
  // counts as the loop thread. The exit code stays 4.
  EXPECT_FALSE(fake.post_to_event_loop([] {}));
  EXPECT_FALSE(fake.request_exit(0));
  EXPECT_FALSE(fake.is_event_loop_thread());
  EXPECT_EQ(fake.loop_exit_code(), 4);
  EXPECT_FALSE(fake.run_on_loop([] {}));
}

TEST(FakeWebView, RecordsRequestsAndSimulatesLoadsWhenAsked) {
  FakePlatform fake;
  auto window = fake.create_window(WindowOptions{}, {});
  ASSERT_TRUE(window.ok());
  std::vector<std::string> events;
  WebViewHandlers handlers;
  handlers.navigation_starting = [&](const std::string& url) {
    events.push_back("starting " + url);
    // The handler cancels any URL that contains "blocked" and lets every other one proceed.
    return url.find("blocked") == std::string::npos ? NavigationDecision::proceed
                                                    : NavigationDecision::cancel;
  };
  handlers.content_loading = [&](const std::string& url) { events.push_back("loading " + url); };
  handlers.navigation_completed = [&](const std::string& url, bool ok) {
    events.push_back("completed " + url + (ok ? " ok" : " failed"));
  };
  // With simulated loads on, the start URL passes through starting, loading and completed on the
  // loop.
  fake.set_simulate_page_loads(true);
  WebViewOptions options;
  options.start_url = "https://corvelle.test/desktop";
  auto web_view = fake.create_web_view(*window.value(), options, handlers);
  ASSERT_TRUE(web_view.ok());
  FakeId id = fake.web_view_ids()[0];
  std::thread loop([&] { (void)fake.run_event_loop({}); });
  // Waiting for idle lets the start URL's simulated load finish before the next navigation is made
  // through run_on_loop.
  fake.wait_until_idle();
  EXPECT_TRUE(
      fake.run_on_loop([&] { (void)web_view.value()->navigate("https://blocked.example/"); }));
  fake.wait_until_idle();
  EXPECT_EQ(events, (std::vector<std::string>{"starting https://corvelle.test/desktop",
                                              "loading https://corvelle.test/desktop",
                                              "completed https://corvelle.test/desktop ok",
                                              "starting https://blocked.example/"}));
  // The cancelled URL is listed in navigations, but current_url stays at the start URL, and
  // navigations does not list the start URL.
  auto snapshot = fake.web_view(id);
  EXPECT_EQ(snapshot->current_url, "https://corvelle.test/desktop")
      << "a cancelled navigation changes nothing";
  EXPECT_EQ(snapshot->navigations, (std::vector<std::string>{"https://blocked.example/"}));
  // The window records the id of the web view it hosts.
  EXPECT_EQ(fake.window(fake.window_ids()[0])->web_view, id);
  ASSERT_TRUE(fake.request_exit(0));
  loop.join();
}

TEST(FakeWebView, AProtocolResponderDroppedUnansweredLeavesTheRequestUnanswered) {
  FakePlatform fake;
  auto window = fake.create_window(WindowOptions{}, {});
  WebViewOptions options;
  // The handler drops its responder without calling it.
  options.custom_protocols["ipc"] = [](ProtocolRequest, ProtocolResponder) {};  // never answers
  auto web_view = fake.create_web_view(*window.value(), options, {});
  ASSERT_TRUE(web_view.ok());
  // When the handler returns with the responder destroyed, the exchange is settled, and wait
  // returns false for the missing answer.
  auto exchange = fake.protocol_request(fake.web_view_ids()[0], "ipc",
                                        ProtocolRequest{"POST", "http://ipc.localhost/x", {}, {}});
  EXPECT_TRUE(exchange->settled());
  EXPECT_FALSE(exchange->wait());
}

TEST(FakeNetworkAndLaunches, ScriptedOutcomesAndRecords) {
  FakePlatform fake;
  // With no resolution set, lookup fails with host-not-found. This failed lookup is one of the two
  // resolutions recorded below.
  EXPECT_EQ(fake.resolve_host_port("corvelle.test", 443).error().code, OS_ERROR_WSA_HOST_NOT_FOUND);
  SocketAddress first;
  first.address = {192, 0, 2, 1};
  first.port = 443;
  SocketAddress second = first;
  // The two addresses differ only in the last byte, and only the second one has a scripted connect
  // result.
  second.address[3] = 2;
  fake.set_resolution("corvelle.test", 443, std::vector<SocketAddress>{first, second});
  fake.set_connect_result(second, ConnectResult{ConnectOutcome::connected, std::nullopt});
  auto resolved = fake.resolve_host_port("corvelle.test", 443);
  ASSERT_TRUE(resolved.ok());
  // An address with no scripted result fails to connect. Each attempt is recorded together with
  // its time limit.
  EXPECT_EQ(fake.connect_with_time_limit(resolved.value()[0], 5s).outcome, ConnectOutcome::failed);
  EXPECT_EQ(fake.connect_with_time_limit(resolved.value()[1], 5s).outcome,
            ConnectOutcome::connected);
  ASSERT_EQ(fake.connect_attempts().size(), 2u);
  EXPECT_EQ(fake.connect_attempts()[0].time_limit, 5s);
  EXPECT_EQ(fake.resolutions().size(), 2u);

  EXPECT_TRUE(fake.open_url_with_default_handler("mailto:a@b.example").ok());
  // After fail_url_launch the launch returns that error, yet the URL is still recorded, as the
  // tel: entry in opened_urls shows.
  fake.fail_url_launch(os_error(OS_ERROR_NO_ASSOCIATION));
  EXPECT_EQ(fake.open_url_with_default_handler("tel:1").error().code, OS_ERROR_NO_ASSOCIATION);
  EXPECT_EQ(fake.opened_urls(), (std::vector<std::string>{"mailto:a@b.example", "tel:1"}));
  ShellExecuteRequest request{"open", "C:\\Temp\\setup.exe", "/P /UPDATE", std::nullopt,
                              SW_SHOW_COMMAND};
  // In the same way, a failing shell_execute still records the request it was given.
  fake.fail_shell_execute(os_error(OS_ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(fake.shell_execute(request).has_error());
  EXPECT_EQ(fake.shell_executes(), (std::vector<ShellExecuteRequest>{request}));
  EXPECT_TRUE(fake.show_toast("test.corvelle.desktop", "<toast/>").ok());
  ASSERT_EQ(fake.toasts().size(), 1u);
  EXPECT_EQ(fake.toasts()[0].xml, "<toast/>");
  // A known folder fails with file-not-found until set_known_folder gives it a path.
  EXPECT_EQ(fake.known_folder(KnownFolder::roaming_app_data).error().code, OS_ERROR_FILE_NOT_FOUND);
  fake.set_known_folder(KnownFolder::roaming_app_data, std::filesystem::path("/tmp/roaming"));
  EXPECT_EQ(fake.known_folder(KnownFolder::roaming_app_data).value(),
            std::filesystem::path("/tmp/roaming"));
}

TEST(FakeDeathTest, ExitProcessEndsTheProcessWithTheCode) {
  // The threadsafe style runs the death statement in a freshly started copy of the test process
  // instead of a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakePlatform fake;
  // exit_process ends the process with the code given and writes a message matching this pattern.
  EXPECT_EXIT(fake.exit_process(0), ::testing::ExitedWithCode(0),
              "fake platform: exit_process\\(0\\)");
}

}  // namespace
}  // namespace corvelle::platform::fake

namespace corvelle::platform::fake {
namespace {

TEST(PlatformThreads, StartWithTheirStackAndNameOrFailWithTheSystemError) {
  FakePlatform fake;
  std::size_t stack_seen = 0;
  std::string name_seen;
  // The thread asks for 8 MiB of stack. Inside it, the thread reads back its own stack size and
  // name through pthreads.
  auto thread = fake.spawn_thread("build-context", 8 * 1024 * 1024, [&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_seen);
    pthread_attr_destroy(&attributes);
    // Thread names there are limited to 16 bytes including the terminator. "build-context" has 13
    // characters, so it fits whole.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    name_seen = name;
  });
  ASSERT_TRUE(thread.ok());
  thread.value()->join();
  // The check is greater-or-equal because the system may round a stack size up.
  EXPECT_GE(stack_seen, 8u * 1024 * 1024);
  EXPECT_EQ(name_seen, "build-context");
  // Each spawn is recorded with its name and the size it asked for; 8u << 20 equals 8 * 1024 *
  // 1024.
  EXPECT_EQ(fake.thread_spawns(),
            (std::vector<std::pair<std::string, std::size_t>>{{"build-context", 8u << 20}}));

  // After fail_thread_spawn, spawning returns the injected error instead of starting a thread.
  fake.fail_thread_spawn(os_error(OS_ERROR_NOT_ENOUGH_MEMORY));
  auto failed = fake.spawn_thread("build-context", 8u << 20, [] {});
  ASSERT_TRUE(failed.has_error());
  EXPECT_EQ(failed.error().code, OS_ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace
}  // namespace corvelle::platform::fake
