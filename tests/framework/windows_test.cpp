// Windows by label, the requests made of them from the event-loop thread and
// from other threads, and the order in which web-view events reach the hooks.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "fake_app.h"
#include "framework/app.h"
#include "framework/window.h"

namespace corvelle::framework {
namespace {

using platform::fake::FakeId;
using testing::FakeAppTest;
using testing::window_builder;

// Hooks may run on the event-loop thread or on other threads, so every access takes the mutex.
// Tests compare whole batches of lines.
struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    // Returns everything logged since the last take and leaves the log empty, so each check sees
    // only the lines from its own step.
    return std::exchange(lines, {});
  }
};

// A service that records the web-view events it sees and may refuse
// navigations to one host.
class WatchingService : public Service {
 public:
  // on_navigation refuses only when the URL's hostname equals refused_host.
  WatchingService(std::string name, std::shared_ptr<Log> log, std::string refused_host = "")
      : name_(std::move(name)), log_(std::move(log)), refused_host_(std::move(refused_host)) {}
  // The build test shows this text wrapped in an immediately invoked function and placed among the
  // init scripts in plugin registration order.
  std::optional<std::string> page_script(const AppContext&) override {
    return "/* " + name_ + " */";
  }
  void on_window_created(const WebWindow& window) override {
    log_->add(name_ + " created " + window.label());
  }
  bool on_navigation(const WebWindow&, const ParsedUrl& url) override {
    log_->add(name_ + " navigation " + url.href());
    // Returning false refuses the navigation. One refusal cancels it.
    return url.hostname() != refused_host_;
  }
  void on_page_load(const WebWindow&, const PageLoadInfo& info) override {
    log_->add(name_ +
              (info.stage == PageLoadStage::started ? " load started " : " load finished ") +
              info.url.href());
  }

 private:
  std::string name_;
  std::shared_ptr<Log> log_;
  std::string refused_host_;
};

class WindowsTest : public FakeAppTest {
 protected:
  // Notification is registered before dialog, and only dialog refuses refused.example. The tests
  // expect hooks to be called in this registration order, with the app-level page-load hook firing
  // before either service.
  void build_with_services(AppBuilder builder = AppBuilder::with_defaults()) {
    builder.register_plugin("notification", std::make_shared<WatchingService>("notification", log));
    builder.register_plugin("dialog",
                            std::make_shared<WatchingService>("dialog", log, "refused.example"));
    builder.set_page_load_hook([this](const WebWindow& w, const PageLoadInfo& info) {
      log->add("app load " + w.label() + " " + info.url.href());
    });
    build(std::move(builder));
  }

  // Builds "main" on the test thread (the event-loop thread before the loop
  // runs), with hooks that record.
  WebWindow build_main(bool navigation_answer = true) {
    // The hooks capture navigation_answer by value, so each window keeps the answer it was built
    // with.
    auto builder = window_builder("main");
    builder.set_navigation_hook([this, navigation_answer](const NavigationRequest& request) {
      log->add("window navigation " + request.url.href());
      return navigation_answer;
    });
    builder.set_new_window_hook([this](NewWindowRequest request) {
      log->add("window new window " + request.url.href());
      // Every new-window request is denied, so no second window appears.
      return NewWindowDecision::deny;
    });
    builder.set_page_load_hook([this](const WebWindow&, const PageLoadInfo& info) {
      log->add(std::string("window load ") +
               (info.stage == PageLoadStage::started ? "started" : "finished"));
    });
    builder.add_init_script("/* shell */", true);
    auto window = build_web_window(context(), std::move(builder));
    // The error text is evaluated only when the expectation fails.
    EXPECT_TRUE(window.ok()) << window.error().text();
    // Drops the services' created lines, so each test's log starts empty.
    log->take();
    return window.value();
  }

  // The most recently created fake web view, which in these tests is main's.
  FakeId main_web_view() { return fake->web_view_ids().back(); }
  FakeId main_fake_window() { return fake->window_ids().back(); }

  std::shared_ptr<Log> log = std::make_shared<Log>();
};

// Script order is the provider's before_services, then each service's script in registration
// order, then the provider's after_services, then the window's own scripts. Labels match exactly,
// and a duplicate label is refused.
TEST_F(WindowsTest, BuildKeepsTheWindowByLabelWithScriptsInTheirOrder) {
  AppBuilder builder = AppBuilder::with_defaults();
  builder.set_page_script_provider([](const AppContext&, const std::string& label) {
    PageScriptSet set;
    set.before_services = {{"/* bridge for " + label + " */", false}};
    set.after_services = {{"/* core plugins */", false}};
    return set;
  });
  // The handler does nothing. Registering it is enough for the web view's options and the app's
  // registry to list ipc.
  builder.register_custom_protocol(
      "ipc", [](const AppContext&, const std::string&, platform::ProtocolRequest,
                platform::ProtocolResponder) {});
  build_with_services(std::move(builder));
  auto builder_main = window_builder("main");
  builder_main.add_init_script("/* shell */", true);
  auto window = build_web_window(context(), std::move(builder_main));
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(log->take(),
            (std::vector<std::string>{"notification created main", "dialog created main"}));

  auto web_view = fake->web_view(main_web_view());
  ASSERT_TRUE(web_view);
  EXPECT_EQ(web_view->options.start_url, "https://corvelle.test/desktop");
  EXPECT_EQ(web_view->options.init_scripts,
            (std::vector<platform::InitScript>{{"/* bridge for main */", false},
                                               {"(function () { /* notification */ })();", false},
                                               {"(function () { /* dialog */ })();", false},
                                               {"/* core plugins */", false},
                                               {"/* shell */", true}}));
  EXPECT_TRUE(web_view->options.custom_protocols.contains("ipc"));
  EXPECT_EQ(registered_custom_protocols(context()), (std::vector<std::string>{"ipc"}));

  // The lookup is exact: a different case or a trailing space finds nothing.
  auto found = find_web_window(context(), "main");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->label(), "main");
  EXPECT_FALSE(find_web_window(context(), "Main"));
  EXPECT_FALSE(find_web_window(context(), "main "));

  // A second window with a label already in use fails and names that label.
  auto again = build_web_window(context(), window_builder("main"));
  ASSERT_TRUE(again.has_error());
  EXPECT_EQ(again.error().text(), "a window with label `main` already exists");
}

// The window hook is asked first, then each service in registration order. Every allowing step is
// logged.
TEST_F(WindowsTest, NavigationGoesToTheWindowHookThenToEachServiceUntilOneRefuses) {
  build_with_services();
  build_main();
  using platform::NavigationDecision;
  EXPECT_EQ(fake->navigation_starting(main_web_view(), "https://corvelle.test/cases/42"),
            NavigationDecision::proceed);
  EXPECT_EQ(log->take(),
            (std::vector<std::string>{"window navigation https://corvelle.test/cases/42",
                                      "notification navigation https://corvelle.test/cases/42",
                                      "dialog navigation https://corvelle.test/cases/42"}));
  // The second service refuses: the navigation is cancelled.
  EXPECT_EQ(fake->navigation_starting(main_web_view(), "https://refused.example/"),
            NavigationDecision::cancel);
  // Dialog is asked last, so its refusal still leaves three lines.
  EXPECT_EQ(log->take().size(), 3u);
  // A URL that does not parse is cancelled without asking anyone.
  EXPECT_EQ(fake->navigation_starting(main_web_view(), "https://exa mple.com/"),
            NavigationDecision::cancel);
  EXPECT_TRUE(log->take().empty());
}

// The window hook refuses, so the services are never asked and only one line is logged.
TEST_F(WindowsTest, AWindowHookThatRefusesStopsTheServicesBeingAsked) {
  build_with_services();
  build_main(/*navigation_answer=*/false);
  EXPECT_EQ(fake->navigation_starting(main_web_view(), "mailto:a@b.example"),
            platform::NavigationDecision::cancel);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"window navigation mailto:a@b.example"}));
}

// Only the window hook is asked about a new window. An unparseable URL is denied with no hook
// called. No engine reference is left open after either request.
TEST_F(WindowsTest, NewWindowRequestsGoToTheWindowHookAloneAndReleaseTheOpenerReferences) {
  build_with_services();
  build_main();
  EXPECT_EQ(fake->new_window_request(main_web_view(), "https://corvelle.test/tasks"),
            platform::NewWindowResponse::deny);
  EXPECT_EQ(log->take(),
            (std::vector<std::string>{"window new window https://corvelle.test/tasks"}));
  EXPECT_EQ(fake->new_window_request(main_web_view(), "http://[::1"),
            platform::NewWindowResponse::deny);
  EXPECT_TRUE(log->take().empty());
  EXPECT_EQ(fake->live_engine_references(), 0);
}

// content_loading produces the started stage and navigation_completed the finished one. Each goes
// to the app hook, then notification, dialog, and last the window hook.
TEST_F(WindowsTest, PageLoadsGoToTheAppHookThenTheServicesThenTheWindowHook) {
  build_with_services();
  build_main();
  fake->content_loading(main_web_view(), "https://corvelle.test/desktop");
  fake->navigation_completed(main_web_view(), "https://corvelle.test/desktop", false);
  EXPECT_EQ(log->take(),
            (std::vector<std::string>{
                "app load main https://corvelle.test/desktop",
                "notification load started https://corvelle.test/desktop",
                "dialog load started https://corvelle.test/desktop", "window load started",
                "app load main https://corvelle.test/desktop",
                "notification load finished https://corvelle.test/desktop",
                "dialog load finished https://corvelle.test/desktop", "window load finished"}));
}

// The hook cancels main's close request and hides main. Other's close goes ahead. The fake returns
// true for the cancelled close and false for the one that proceeded.
TEST_F(WindowsTest, ACancelledCloseKeepsTheWindowAndAnUncancelledOneDestroysIt) {
  AppBuilder builder = AppBuilder::with_defaults();
  builder.add_window_event_hook([this](const WebWindow& window, WindowEventInfo& event) {
    // Logged before the close_requested filter, so destruction is recorded for every window. Only
    // other is destroyed.
    if (event.kind == WindowEventKind::destroyed) log->add("destroyed " + window.label());
    if (event.kind != WindowEventKind::close_requested) return;
    if (window.label() == "main") {
      event.cancel_close();
      (void)hide_window(window);
    }
  });
  build(std::move(builder));
  ASSERT_TRUE(build_web_window(context(), window_builder("main")).ok());
  ASSERT_TRUE(build_web_window(context(), window_builder("other")).ok());
  auto ids = fake->window_ids();
  start_loop();

  EXPECT_TRUE(fake->request_window_close(ids[0]));
  // Lets the loop finish the close before the checks run.
  fake->wait_until_idle();
  EXPECT_FALSE(fake->window(ids[0])->visible);
  EXPECT_FALSE(fake->window(ids[0])->destroyed);
  EXPECT_TRUE(find_web_window(context(), "main"));

  EXPECT_FALSE(fake->request_window_close(ids[1]));
  fake->wait_until_idle();
  EXPECT_TRUE(fake->window(ids[1])->destroyed);
  EXPECT_FALSE(find_web_window(context(), "other"));
  EXPECT_EQ(log->take(), (std::vector<std::string>{"destroyed other"}));
}

// Calls from another thread are queued to the loop. show and navigate return once queued. A call
// that answers waits for the loop and runs after the requests queued ahead of it.
TEST_F(WindowsTest, RequestsFromAnotherThreadAreQueuedToTheEventLoop) {
  build(AppBuilder::with_defaults());
  auto builder = window_builder("main");
  // Built hidden, so the queued show has a visible effect to check.
  builder.window.visible = false;
  auto window = build_web_window(context(), std::move(builder));
  ASSERT_TRUE(window.ok());
  FakeId id = main_fake_window();
  start_loop();

  // Hold the loop in a job so that the requests wait in the queue.
  std::promise<void> release;
  auto released = release.get_future().share();
  // This job blocks the loop until released, which keeps later requests waiting in the queue.
  ASSERT_TRUE(post_to_event_loop(context(), [released] { released.wait(); }));

  auto& win = window.value();
  ParsedUrl target = url::parse("https://corvelle.test/clients").value();
  std::thread requester([&] {
    EXPECT_TRUE(show_window(win).ok());  // returns once queued
    EXPECT_TRUE(navigate_window(win, target).ok());
  });
  requester.join();
  // Still hidden: the show was queued but not carried out.
  EXPECT_FALSE(fake->window(id)->visible) << "not carried out while the loop is busy";

  // A request that answers waits until the loop has carried it out.
  auto url = std::async(std::launch::async, [&] { return current_web_view_url(win); });
  // The query is still waiting after 30 ms, behind the blocked job.
  EXPECT_EQ(url.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  release.set_value();
  auto answer = url.get();
  ASSERT_TRUE(answer.ok());
  // The answer shows the navigation that was queued earlier, so requests run in queue order.
  EXPECT_EQ(answer.value(), "https://corvelle.test/clients")
      << "answered after the queued navigation";
  EXPECT_TRUE(fake->window(id)->visible);
  auto actions = fake->actions();
  // The fake's action log must include a show for this window's id.
  auto show = std::find(actions.begin(), actions.end(), "window " + std::to_string(id) + " show");
  EXPECT_NE(show, actions.end());
}

// The window is centred on a single 2560x1440 monitor. Its expected 1440x900 position is (560,
// 270): half the spare width, (2560-1440)/2, and half the spare height, (1440-900)/2.
TEST_F(WindowsTest, GeometryQueriesAnswerFromAnyThread) {
  build(AppBuilder::with_defaults());
  auto builder = window_builder("main");
  builder.window.inner_size = {1440, 900};
  builder.window.center = true;
  fake->set_monitors({platform::Monitor{"one", {0, 0}, {2560, 1440}, 1.0}});
  auto window = build_web_window(context(), std::move(builder));
  ASSERT_TRUE(window.ok());
  start_loop();
  std::thread([&] {
    auto& win = window.value();
    EXPECT_EQ(window_inner_size(win).value(), (platform::PhysicalSize{1440, 900}));
    EXPECT_EQ(window_outer_position(win).value(), (platform::PhysicalPosition{560, 270}));
    EXPECT_TRUE(set_window_outer_position(win, {-100, 20}).ok());
    EXPECT_TRUE(maximize_window(win).ok());
    // Answers true because the query waits behind the queued maximize.
    EXPECT_TRUE(window_is_maximized(win).value());  // after the queued request
    EXPECT_EQ(window_outer_position(win).value(), (platform::PhysicalPosition{-100, 20}));
    EXPECT_FALSE(window_is_minimized(win).value());
    EXPECT_TRUE(window_is_decorated(win).value());
    EXPECT_FALSE(window_is_fullscreen(win).value());
    auto monitors = available_monitors(win.app());
    ASSERT_TRUE(monitors.ok());
    EXPECT_EQ(monitors.value().size(), 1u);
  }).join();
  // The fake's inner_size now fails with an access-denied OS error. The text is "window error:",
  // then the system message, then the OS error code.
  fake->fail_window_operation("inner_size", platform::os_error(platform::OS_ERROR_ACCESS_DENIED));
  auto failed =
      std::async(std::launch::async, [&] { return window_inner_size(window.value()); }).get();
  ASSERT_TRUE(failed.has_error());
  EXPECT_EQ(failed.error().text(), "window error: Access is denied. (os error 5)");
}

// After the destroy, lookups fail and queries give window_not_found. The label can be used again.
// After the loop stops, both queued and answering requests fail with failed_to_receive_message.
TEST_F(WindowsTest, RequestsOfAGoneWindowOrAfterTheLoopEndedFail) {
  build(AppBuilder::with_defaults());
  auto window = build_web_window(context(), window_builder("main"));
  ASSERT_TRUE(window.ok());
  start_loop();
  ASSERT_TRUE(
      std::async(std::launch::async, [&] { return destroy_window(window.value()); }).get().ok());
  fake->wait_until_idle();
  EXPECT_FALSE(find_web_window(context(), "main"));
  EXPECT_FALSE(window.value().exists());
  auto url =
      std::async(std::launch::async, [&] { return current_web_view_url(window.value()); }).get();
  ASSERT_TRUE(url.has_error());
  EXPECT_EQ(url.error().kind, ErrorKind::window_not_found);

  auto rebuilt = build_web_window(context(), window_builder("main"));
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().text();
  auto again = find_web_window(context(), "main");
  ASSERT_TRUE(again);
  // The test expects stop_loop to return the 0 it was given.
  EXPECT_EQ(stop_loop(0), 0);
  auto late = std::async(std::launch::async, [&] { return show_window(*again); }).get();
  ASSERT_TRUE(late.has_error());
  EXPECT_EQ(late.error().text(), "failed to receive message");
  auto late_query =
      std::async(std::launch::async, [&] { return current_web_view_url(*again); }).get();
  EXPECT_EQ(late_query.error().kind, ErrorKind::failed_to_receive_message);
}

// The loop is never started, so these calls run on the test thread. The fake records each one.
TEST_F(WindowsTest, WebViewRequestsReachTheWebView) {
  build(AppBuilder::with_defaults());
  auto window = build_web_window(context(), window_builder("main"));
  ASSERT_TRUE(window.ok());
  auto& win = window.value();
  EXPECT_TRUE(run_web_view_script(win, "history.back()").ok());
  EXPECT_TRUE(reload_web_view(win).ok());
  EXPECT_TRUE(web_view_go_back(win).ok());
  EXPECT_TRUE(web_view_go_forward(win).ok());
  EXPECT_TRUE(navigate_window(win, url::parse("https://corvelle.test/").value()).ok());
  auto web_view = fake->web_view(main_web_view());
  EXPECT_EQ(web_view->scripts, (std::vector<std::string>{"history.back()"}));
  EXPECT_EQ(web_view->reloads, 1);
  EXPECT_EQ(web_view->backs, 1);
  EXPECT_EQ(web_view->forwards, 1);
  EXPECT_EQ(web_view->navigations, (std::vector<std::string>{"https://corvelle.test/"}));
  // Reflects the navigation just made.
  EXPECT_EQ(current_web_view_url(win).value(), "https://corvelle.test/");
}

// The protocol handler gets the window's label and can find that window. The responder is called
// later from a detached thread. The web-message hook gets the window, the source URL and the
// message text.
TEST_F(WindowsTest, CustomProtocolAndWebMessagesReachTheHooksWithTheirWindow) {
  AppBuilder builder = AppBuilder::with_defaults();
  builder.register_custom_protocol("ipc", [this](const AppContext& app, const std::string& label,
                                                 platform::ProtocolRequest request,
                                                 platform::ProtocolResponder responder) {
    EXPECT_TRUE(find_web_window(app, label));
    log->add("ipc " + label + " " + request.method + " " + request.url);
    // Answered later from another thread, as asynchronous commands do.
    std::thread([responder] {
      // The fields are status, headers and a body of raw bytes.
      responder(platform::ProtocolResponse{200, {{"Shell-Response", "ok"}}, {'n', 'u', 'l', 'l'}});
    }).detach();
  });
  builder.set_web_message_hook(
      [this](const WebWindow& window, const std::string& source, const std::string& message) {
        log->add("message " + window.label() + " " + source + " " + message);
      });
  build(std::move(builder));
  ASSERT_TRUE(build_web_window(context(), window_builder("main")).ok());
  start_loop();
  auto exchange = fake->protocol_request(
      main_web_view(), "ipc",
      platform::ProtocolRequest{"POST", "http://ipc.localhost/notify", {}, {}});
  // Blocks until the detached thread answers.
  auto response = exchange->wait();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(std::string(response->body.begin(), response->body.end()), "null");
  // A protocol nobody registered stays unanswered.
  EXPECT_FALSE(
      fake->protocol_request(main_web_view(), "asset", {"GET", "http://asset.localhost/x", {}, {}})
          ->wait());
  fake->web_message(main_web_view(), "https://corvelle.test/desktop", "{\"cmd\":\"x\"}");
  EXPECT_EQ(log->take(), (std::vector<std::string>{
                             "ipc main POST http://ipc.localhost/notify",
                             "message main https://corvelle.test/desktop {\"cmd\":\"x\"}"}));
}

// With no web-view runtime, an error dialog with no parent is shown and the build fails with
// web_view_runtime_not_found. No fake window is left.
TEST_F(WindowsTest, WithoutAWebViewRuntimeTheErrorDialogIsShownAndTheBuildFails) {
  fake->set_web_view_runtime(std::nullopt);
  build(AppBuilder::with_defaults());
  // Queued before the build, so the modal dialog returns at once on the test thread.
  fake->queue_dialog_answer(platform::DIALOG_ID_OK);
  auto window = build_web_window(context(), window_builder("main"));
  ASSERT_TRUE(window.has_error());
  EXPECT_EQ(window.error().kind, ErrorKind::web_view_runtime_not_found);
  auto dialogs = fake->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  const auto& config = dialogs[0].config;
  EXPECT_EQ(config.window_title, "Error");
  EXPECT_EQ(config.main_icon, platform::TaskDialogIcon::error);
  EXPECT_EQ(config.common_buttons, platform::TDCBF_OK_BUTTON);
  EXPECT_EQ(config.flags,
            platform::TDF_ALLOW_DIALOG_CANCELLATION | platform::TDF_ENABLE_HYPERLINKS);
  EXPECT_FALSE(config.parent);
  const std::string link = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";
  EXPECT_EQ(
      config.content,
      "Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from <a "
      "href=\"" +
          link + "\">" + link +
          "</a>\n\nYou may have it installed on another user account, but it is not available "
          "for this one.\n");
  // Choosing the link opens it with the open verb, shown normally.
  config.on_hyperlink(link);
  // The hyperlink callback makes exactly one shell execute: the open verb on the link, with no
  // parameters, no directory and normal show.
  ASSERT_EQ(fake->shell_executes().size(), 1u);
  EXPECT_EQ(fake->shell_executes()[0],
            (platform::ShellExecuteRequest{"open", link, "", std::nullopt,
                                           platform::SW_SHOWNORMAL_COMMAND}));
  EXPECT_TRUE(fake->window_ids().empty());
}

// The dialog is opened from a job on the running loop. Other jobs still run while it is open, and
// the build does not return until the dialog is answered.
TEST_F(WindowsTest, WhileTheMissingRuntimeDialogIsOpenTheLoopGoesOnRunningJobs) {
  // A second instance's hand-over arrives as a job while the first one still
  // shows the dialog; it must be answered before the dialog is closed.
  fake->set_web_view_runtime(std::nullopt);
  build(AppBuilder::with_defaults());
  start_loop();
  std::promise<ErrorKind> built;
  ASSERT_TRUE(fake->post_to_event_loop([&] {
    auto window = build_web_window(context(), window_builder("main"));
    // setup is recorded if the build succeeds, which makes the final check fail.
    built.set_value(window.has_error() ? window.error().kind : ErrorKind::setup);
  }));
  // Blocks until the dialog is showing.
  fake->wait_for_dialogs(1);
  std::promise<void> answered;
  ASSERT_TRUE(fake->post_to_event_loop([&] { answered.set_value(); }));
  // The second job ran even though the dialog is still open.
  EXPECT_EQ(answered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto result = built.get_future();
  // The build is still waiting on the dialog.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Answering the first dialog with OK lets the build return its error.
  fake->answer_dialog(0, platform::DIALOG_ID_OK);
  EXPECT_EQ(result.get(), ErrorKind::web_view_runtime_not_found);
}

// The app hook sees a move before the window's listener does. Moves carry a position and resizes
// carry a size.
TEST_F(WindowsTest, AWindowListenerSeesTheEventsOfItsWindowAfterTheAppHooks) {
  AppBuilder builder = AppBuilder::with_defaults();
  builder.add_window_event_hook([this](const WebWindow& w, WindowEventInfo& e) {
    if (e.kind == WindowEventKind::moved) log->add("app hook " + w.label());
  });
  build(std::move(builder));
  auto window = build_web_window(context(), window_builder("main"));
  ASSERT_TRUE(window.ok());
  ASSERT_TRUE(
      add_window_event_listener(window.value(), [this](const WebWindow&, WindowEventInfo& e) {
        if (e.kind == WindowEventKind::moved)
          log->add(format_text("listener {},{}", e.position.x, e.position.y));
        if (e.kind == WindowEventKind::resized)
          log->add(format_text("listener {}x{}", e.size.width, e.size.height));
      }).ok());
  // format_text fills each {} with the next argument, giving "listener 10,-20".
  fake->move_window(main_fake_window(), {10, -20});
  fake->resize_window(main_fake_window(), {1024, 640});
  EXPECT_EQ(log->take(),
            (std::vector<std::string>{"app hook main", "listener 10,-20", "listener 1024x640"}));
}

}  // namespace
}  // namespace corvelle::framework
