// The win32 layer's web view against the engine's test double
// (web_view_double/): the creation sequence and the settings, the events and
// their handlers, the custom protocols, web messages and their answers, the
// errors of each creation step, and every engine object released at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/win32/web_resource_rules.h"
#include "platform/win32/win32_platform.h"
#include "engine_double.h"
#include "win32_test_support.h"

namespace corvelle::platform::win32 {
namespace {

using testing::starting_with;

// These are the handlers' records. Responders and replies are kept so a test can answer later,
// from any thread, or drop one unanswered.
struct Seen {
  std::vector<std::string> events;  // "starting URL", "loading URL", "completed URL 1", ...
  std::set<std::string> cancelled_urls;
  std::vector<ProtocolRequest> requests;
  std::vector<ProtocolResponder> responders;
  std::vector<std::pair<std::string, std::string>> messages;  // (source, text)
  std::vector<WebMessageReply> replies;
  // Set true only when both the opener and the environment reference passed to the new-window
  // handler are non-null.
  bool new_window_references = false;
};

// Each test gets a platform that loads the double as its loader and one hidden 400x300 window.
// options_ carries a data folder, browser arguments, a language, two init scripts and the custom
// protocol "ipc". Tests call create() or create_or_fail() themselves, so they can change options_
// first.
class Win32WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine_.loaded()) << "the test double is missing beside the test program";
    Win32PlatformSettings settings;
    settings.web_view_loader = std::filesystem::path(engine_.path());
    platform_ = create_win32_platform(std::move(settings));
    WindowOptions window_options;
    window_options.title = "web view test";
    window_options.inner_size = LogicalSize{400, 300};
    window_options.visible = false;
    auto window = platform_->create_window(window_options, [](WindowEvent&) {});
    ASSERT_TRUE(window.ok()) << window.error().text();
    window_ = std::move(window).value();

    options_.start_url = "https://corvelle.test/desktop";
    options_.user_data_folder = "C:\\users\\tester\\AppData\\Local\\test.corvelle.desktop";
    options_.browser_arguments = "--disable-features=msWebOOUI --autoplay-policy=no-user-gesture-required";
    options_.language = "fr-CA";
    // The scripts are added in the order given, both before the start page, as the expected call
    // log below shows.
    options_.init_scripts = {InitScript{"window.first = 1", false}, InitScript{"window.second = 2", true}};
    // The handler answers nothing itself: the test calls the stored responder later, or drops it.
    options_.custom_protocols["ipc"] = [this](ProtocolRequest request, ProtocolResponder responder) {
      seen_.requests.push_back(std::move(request));
      seen_.responders.push_back(std::move(responder));
    };
  }

  void TearDown() override {
    // seen_ is cleared first because its stored responders and replies hold on to what they
    // answer; a dropped responder leaves its request "abandoned". Then the web view and the window
    // go, and a pump lets queued answers arrive before the platform is released and leaks are
    // counted.
    seen_ = Seen{};
    web_view_.reset();
    window_.reset();
    pump();
    platform_.reset();
    EXPECT_EQ(engine_.live_objects(), 0) << "alive at the end:\n" << engine_.live_kinds();
    EXPECT_EQ(engine_.violations(), "");
  }

  // Each handler records its event as text. navigation_starting cancels only the URLs in
  // cancelled_urls, and every new window is denied.
  WebViewHandlers handlers() {
    WebViewHandlers h;
    h.navigation_starting = [this](const std::string& url) {
      seen_.events.push_back("starting " + url);
      return seen_.cancelled_urls.count(url) ? NavigationDecision::cancel : NavigationDecision::proceed;
    };
    h.content_loading = [this](const std::string& url) { seen_.events.push_back("loading " + url); };
    h.navigation_completed = [this](const std::string& url, bool success) {
      seen_.events.push_back("completed " + url + (success ? " ok" : " failed"));
    };
    h.new_window_requested = [this](const std::string& url, EngineReference opener, EngineReference environment) {
      seen_.events.push_back("new window " + url);
      seen_.new_window_references = opener != nullptr && environment != nullptr;
      return NewWindowResponse::deny;
    };
    h.web_message = [this](const std::string& source, const std::string& text, WebMessageReply reply) {
      seen_.messages.emplace_back(source, text);
      seen_.replies.push_back(std::move(reply));
    };
    return h;
  }

  // No assertion here, so the failure tests can inspect the error; create_or_fail asserts success
  // and keeps the view.
  OsResult<std::unique_ptr<NativeWebView>> create() { return platform_->create_web_view(*window_, options_, handlers()); }

  void create_or_fail() {
    auto created = create();
    ASSERT_TRUE(created.ok()) << created.error().text();
    web_view_ = std::move(created).value();
  }

  // Handles messages (the double's answers, posted jobs) until `done` holds,
  // at most 10 s.
  bool pump_until(const std::function<bool()>& done) {
    // The thread timer posts WM_TIMER every 10 ms, so the nested loop wakes to recheck its
    // condition. The final done() tells the caller whether the condition held or the deadline
    // ended the wait.
    UINT_PTR timer = SetTimer(nullptr, 0, 10, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    platform_->run_nested_event_loop([&] { return done() || std::chrono::steady_clock::now() > deadline; });
    KillTimer(nullptr, timer);
    return done();
  }
  void pump() {
    // Waits only for the double's queued asynchronous answers. Without a platform there is no loop
    // to run.
    if (platform_) pump_until([&] { return engine_.queued() == 0; });
  }

  testing::EngineDouble engine_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<NativeWindow> window_;
  std::unique_ptr<NativeWebView> web_view_;
  WebViewOptions options_;
  Seen seen_;
};

TEST_F(Win32WebViewTest, IsCreatedInOrderWithItsSettingsAndScriptsBeforeTheFirstNavigation) {
  create_or_fail();
  auto size = window_->inner_size();
  ASSERT_TRUE(size.ok());
  // The first bounds cover the whole client area from the origin. They are built from the size the
  // window reports, not from the 400x300 that was asked for.
  std::string bounds = "Controller.put_Bounds(0,0," + std::to_string(size.value().width) + "," +
                       std::to_string(size.value().height) + ")";
  std::vector<std::string> expected = {
      "Loader.CreateCoreWebView2EnvironmentWithOptions((null), "
      "C:\\users\\tester\\AppData\\Local\\test.corvelle.desktop, "
      "--disable-features=msWebOOUI --autoplay-policy=no-user-gesture-required, fr-CA, 143.0.3650.58)",
      "Environment.CreateCoreWebView2Controller(child window)",
      bounds,
      "Controller.get_CoreWebView2()",
      "WebView.get_Settings()",
      "Settings.put_IsStatusBarEnabled(0)",
      "Settings.put_AreDefaultContextMenusEnabled(1)",
      "Settings.put_IsZoomControlEnabled(0)",
      "Settings.put_AreDevToolsEnabled(0)",
      "Settings.put_IsScriptEnabled(1)",
      "WebView.add_ContentLoading()",
      "WebView.add_NavigationCompleted()",
      "WebView.add_NavigationStarting()",
      "WebView.add_NewWindowRequested()",
      "WebView.add_WebMessageReceived()",
      "WebView.AddWebResourceRequestedFilter(http://ipc.localhost/*, 0)",
      "WebView.AddWebResourceRequestedFilter(http://ipc.localhost:*, 0)",
      "WebView.AddWebResourceRequestedFilter(http://shell.localhost/*, 0)",
      "WebView.AddWebResourceRequestedFilter(http://shell.localhost:*, 0)",
      "WebView.add_WebResourceRequested()",
      "WebView.AddScriptToExecuteOnDocumentCreated(window.first = 1)",
      "WebView.AddScriptToExecuteOnDocumentCreated(window.second = 2)",
      "WebView.Navigate(https://corvelle.test/desktop)",
  };
  EXPECT_EQ(engine_.calls(), expected);

  // At the end: the handlers go, then the controller is closed.
  web_view_.reset();
  auto calls = engine_.calls();
  // The seven calls at the end remove every registered event and then close the controller, with
  // nothing after.
  std::vector<std::string> tail(calls.end() - 7, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "WebView.remove_ContentLoading()", "WebView.remove_NavigationCompleted()",
                      "WebView.remove_NavigationStarting()", "WebView.remove_NewWindowRequested()",
                      "WebView.remove_WebMessageReceived()", "WebView.remove_WebResourceRequested()",
                      "Controller.Close()"}));
}

TEST_F(Win32WebViewTest, SettingsFollowTheOptions) {
  struct Case {
    const char* name;
    void (*change)(WebViewOptions&);
    std::vector<std::string> settings;
  };
  // Two mappings are inverted or renamed: javascript_disabled true gives IsScriptEnabled(0), and
  // zoom_hotkeys_enabled drives IsZoomControlEnabled.
  const Case cases[] = {
      {"defaults", [](WebViewOptions&) {},
       {"Settings.put_IsStatusBarEnabled(0)", "Settings.put_AreDefaultContextMenusEnabled(1)",
        "Settings.put_IsZoomControlEnabled(0)", "Settings.put_AreDevToolsEnabled(0)",
        "Settings.put_IsScriptEnabled(1)"}},
      {"every one turned", [](WebViewOptions& o) {
         o.status_bar = true;
         o.default_context_menus = false;
         o.zoom_hotkeys_enabled = true;
         o.devtools = true;
         o.javascript_disabled = true;
       },
       {"Settings.put_IsStatusBarEnabled(1)", "Settings.put_AreDefaultContextMenusEnabled(0)",
        "Settings.put_IsZoomControlEnabled(1)", "Settings.put_AreDevToolsEnabled(1)",
        "Settings.put_IsScriptEnabled(0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // reset reports objects still alive as "leaked". Each case therefore releases its view, pumps
    // and checks for zero live objects before the next reset.
    engine_.reset();
    WebViewOptions saved = options_;
    c.change(options_);
    create_or_fail();
    EXPECT_EQ(starting_with(engine_.calls(), "Settings."), c.settings);
    web_view_.reset();
    // options_ is restored so the next case changes the fixture's defaults, not the previous
    // case's.
    options_ = saved;
    pump();
    EXPECT_EQ(engine_.live_objects(), 0) << engine_.live_kinds();
  }
}

TEST_F(Win32WebViewTest, WithoutADataFolderOrLanguageTheEngineChooses) {
  options_.user_data_folder.reset();
  options_.language.clear();
  create_or_fail();
  auto loader = starting_with(engine_.calls(), "Loader.");
  ASSERT_EQ(loader.size(), 1u);
  // A missing data folder is logged as "(null)", and an empty language as an empty field between
  // two commas, so the engine picks both itself.
  EXPECT_EQ(loader[0],
            "Loader.CreateCoreWebView2EnvironmentWithOptions((null), (null), "
            "--disable-features=msWebOOUI --autoplay-policy=no-user-gesture-required, , 143.0.3650.58)");
}

TEST_F(Win32WebViewTest, NavigationEventsReachTheirHandlersWithTheirUrls) {
  seen_.cancelled_urls = {"https://elsewhere.example/"};
  create_or_fail();
  struct Case {
    std::string url;
    bool success;
    int cancelled;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"https://corvelle.test/desktop", true, 0,
       {"starting https://corvelle.test/desktop", "loading https://corvelle.test/desktop",
        "completed https://corvelle.test/desktop ok"}},
      {"https://elsewhere.example/", true, 1, {"starting https://elsewhere.example/"}},
      {"https://corvelle.test/cases?x=1#top", false, 0,
       {"starting https://corvelle.test/cases?x=1#top", "loading https://corvelle.test/cases?x=1#top",
        "completed https://corvelle.test/cases?x=1#top failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    seen_.events.clear();
    // navigate answers 1 only for the URL listed in cancelled_urls. That navigation stops after
    // "starting", with no loading or completed event.
    EXPECT_EQ(engine_.navigate(c.url, c.success), c.cancelled);
    EXPECT_EQ(seen_.events, c.events);
  }
  // A cancel is put into the engine's event, a go-ahead is not.
  EXPECT_EQ(starting_with(engine_.calls(), "NavigationStartingArgs."),
            std::vector<std::string>{"NavigationStartingArgs.put_Cancel(1)"});
  // current_url is the last top-level navigation's URL, query and fragment included, even though
  // that load failed.
  auto url = web_view_->current_url();
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url.value(), "https://corvelle.test/cases?x=1#top");
}

TEST_F(Win32WebViewTest, ANewWindowIsAlwaysHandledAndItsReferencesReleased) {
  create_or_fail();
  // The handler denies, yet the double reports the request as handled, so the engine opens no
  // window itself.
  EXPECT_EQ(engine_.new_window("https://corvelle.test/tasks"), 1);
  EXPECT_EQ(seen_.events, std::vector<std::string>{"new window https://corvelle.test/tasks"});
  EXPECT_TRUE(seen_.new_window_references);
  // No handler: still no window of the engine's own.
  web_view_.reset();
  // With empty handlers there is no new_window_requested, and the request is still marked handled.
  auto created = platform_->create_web_view(*window_, options_, WebViewHandlers{});
  ASSERT_TRUE(created.ok()) << created.error().text();
  web_view_ = std::move(created).value();
  EXPECT_EQ(engine_.new_window("https://elsewhere.example/"), 1);
}

TEST_F(Win32WebViewTest, ScriptsAndNavigationsOfTheShellGoToTheEngine) {
  create_or_fail();
  EXPECT_TRUE(web_view_->navigate("https://corvelle.test/calendar").ok());
  EXPECT_TRUE(web_view_->reload().ok());
  EXPECT_TRUE(web_view_->go_back().ok());
  EXPECT_TRUE(web_view_->go_forward().ok());
  EXPECT_TRUE(web_view_->evaluate_script("document.title").ok());
  auto calls = engine_.calls();
  // Each shell call maps to one engine call, in the same order, as the last five log entries.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 5, calls.end()),
            (std::vector<std::string>{"WebView.Navigate(https://corvelle.test/calendar)", "WebView.Reload()",
                                      "WebView.GoBack()", "WebView.GoForward()",
                                      "WebView.ExecuteScript(document.title)"}));
  // With Navigate planned to fail, navigate returns an error whose message begins "the page could
  // not be loaded: ".
  engine_.fail("WebView.Navigate", E_ACCESSDENIED);
  auto refused = web_view_->navigate("https://corvelle.test/");
  ASSERT_TRUE(refused.has_error());
  EXPECT_EQ(refused.error().message.rfind("the page could not be loaded: ", 0), 0u) << refused.error().message;
}

TEST_F(Win32WebViewTest, TheViewFollowsTheWindowsSizeAndTakesItsFocus) {
  create_or_fail();
  ASSERT_TRUE(window_->set_inner_size(PhysicalSize{640, 480}).ok());
  auto bounds = starting_with(engine_.calls(), "Controller.put_Bounds(");
  ASSERT_FALSE(bounds.empty());
  // A resize of the window to 640x480 physical pixels reaches the controller as bounds
  // (0,0,640,480).
  EXPECT_EQ(bounds.back(), "Controller.put_Bounds(0,0,640,480)");

  // The controller was made for a child window of the native window. Sending focus to that child
  // makes the layer call MoveFocus once, with reason 0.
  HWND host = GetWindow(native_window_handle(*window_), GW_CHILD);
  ASSERT_NE(host, nullptr);
  SendMessageW(host, WM_SETFOCUS, 0, 0);
  EXPECT_EQ(starting_with(engine_.calls(), "Controller.MoveFocus("),
            std::vector<std::string>{"Controller.MoveFocus(0)"});
}

TEST_F(Win32WebViewTest, CustomProtocolRequestsReachTheirHandlerAndItsAnswersThePage) {
  create_or_fail();
  int id = engine_.web_resource("POST", "http://ipc.localhost/plugin%3Anotification%7Cnotify",
                                "Content-Type: application/json\nShell-Callback: 12\nOrigin: https://corvelle.test\n",
                                "{\"title\":\"x\"}");
  ASSERT_GT(id, 0);
  ASSERT_EQ(seen_.requests.size(), 1u);
  const ProtocolRequest& request = seen_.requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://ipc.localhost/plugin%3Anotification%7Cnotify");
  // The request's header lines become name/value pairs in their order, with the space after the
  // colon removed.
  EXPECT_EQ(request.headers, (HttpHeaders{{"Content-Type", "application/json"},
                                          {"Shell-Callback", "12"},
                                          {"Origin", "https://corvelle.test"}}));
  EXPECT_EQ(std::string(request.body.begin(), request.body.end()), "{\"title\":\"x\"}");
  // Still pending: the handler stored the responder without calling it.
  EXPECT_EQ(engine_.answer(id), "pending");

  // Answered from another thread: put into the request on the event loop.
  ProtocolResponse response;
  response.status = 200;
  response.headers = {{"Content-Type", "application/json"},
                      {"Shell-Response", "ok"},
                      {"X-Injected", "a\r\nSet-Cookie: b"}};
  std::string body = "{\"ok\":true}";
  response.body.assign(body.begin(), body.end());
  // The responder is called from another thread, so the answer is not put into the request at
  // once; it waits for the event loop, hence the second "pending".
  std::thread([&] { seen_.responders[0](response); }).join();
  EXPECT_EQ(engine_.answer(id), "pending");
  ASSERT_TRUE(pump_until([&] { return engine_.answer(id) != "pending"; }));
  // X-Injected is left out because its value holds CR LF. The other headers keep their order, and
  // the body follows the blank line.
  EXPECT_EQ(engine_.answer(id), "200 OK\nContent-Type: application/json\nShell-Response: ok\n\n{\"ok\":true}");

  // A request the handler never answers stays without an answer.
  int unanswered = engine_.web_resource("POST", "http://ipc.localhost/cmd", "", "");
  ASSERT_EQ(seen_.responders.size(), 2u);
  // pop_back destroys the only responder of that request without calling it. The double reports
  // "abandoned" right away, with no pump.
  seen_.responders.pop_back();
  EXPECT_EQ(engine_.answer(unanswered), "abandoned");

  // An answer on the event loop itself goes in at once.
  int at_once = engine_.web_resource("OPTIONS", "http://ipc.localhost:8080/cmd");
  ASSERT_EQ(seen_.responders.size(), 2u);
  ProtocolResponse options;
  options.headers = {{"Access-Control-Allow-Headers", "*"}};
  // Called on the loop's own thread, the answer goes in with no pump. A default ProtocolResponse
  // gives "200 OK" with an empty body.
  seen_.responders.back()(options);
  EXPECT_EQ(engine_.answer(at_once), "200 OK\nAccess-Control-Allow-Headers: *\n\n");
}

TEST_F(Win32WebViewTest, RequestsOutsideTheProtocolsAreNotTakenAndTheLocalHostIsRefused) {
  create_or_fail();
  // An https URL to the app's host, and a host that only begins with "ipc.localhost", match no
  // filter, so the double answers -1.
  EXPECT_EQ(engine_.web_resource("GET", "https://corvelle.test/desktop"), -1);
  EXPECT_EQ(engine_.web_resource("GET", "http://ipc.localhost.example/x"), -1);
  // shell.localhost passes the layer's filter but is no protocol of options_. It is refused with
  // 403, an empty body and no call of the ipc handler.
  int local = engine_.web_resource("GET", "http://shell.localhost/index.html");
  ASSERT_GT(local, 0);
  EXPECT_EQ(engine_.answer(local), "403 Forbidden\nContent-Type: text/plain\n\n");
  EXPECT_TRUE(seen_.requests.empty());
}

TEST_F(Win32WebViewTest, WebMessagesCarryTheirSourceAndAreAnsweredInTheDocumentThatSentThem) {
  create_or_fail();
  ASSERT_EQ(engine_.navigate("https://corvelle.test/desktop"), 0);
  engine_.web_message("https://corvelle.test/desktop", "{\"cmd\":\"x\"}");
  engine_.web_message("https://corvelle.test/desktop", nullptr);  // not text: not for the bridge
  ASSERT_EQ(seen_.messages.size(), 1u);
  EXPECT_EQ(seen_.messages[0], (std::pair<std::string, std::string>{"https://corvelle.test/desktop",
                                                                    "{\"cmd\":\"x\"}"}));
  // The reply runs as a script in document 1, the document that sent the message.
  seen_.replies[0]("answer(1)");
  EXPECT_EQ(engine_.scripts_run(), std::vector<std::string>{"1: answer(1)"});

  // Once the document is replaced, its answers go nowhere.
  ASSERT_EQ(engine_.navigate("https://corvelle.test/cases"), 0);
  // The navigation made document 2, so a reply of document 1 runs nothing.
  seen_.replies[0]("answer(2)");
  EXPECT_EQ(engine_.scripts_run(), std::vector<std::string>{"1: answer(1)"});
  engine_.web_message("https://corvelle.test/cases", "second");
  // The second message came from document 2, so its reply runs there.
  seen_.replies[1]("answer(3)");
  EXPECT_EQ(engine_.scripts_run(), (std::vector<std::string>{"1: answer(1)", "2: answer(3)"}));
}

TEST_F(Win32WebViewTest, EachCreationStepsFailureIsTheWebViewsError) {
  struct Case {
    const char* step;
    HRESULT result;
    const char* text;
    const char* last_call;
  };
  // Steps before the controller exists end with the failing call itself. A completion step
  // ("EnvironmentCompleted", "ControllerCompleted") fails in the asynchronous answer, so the last
  // call is the one that started it. Later steps end with Controller.Close.
  const Case cases[] = {
      {"CreateCoreWebView2EnvironmentWithOptions", E_ACCESSDENIED, "the web view environment could not be created: ",
       "Loader.CreateCoreWebView2EnvironmentWithOptions"},
      {"EnvironmentCompleted", E_FAIL, "the web view environment could not be created: ",
       "Loader.CreateCoreWebView2EnvironmentWithOptions"},
      {"Environment.CreateCoreWebView2Controller", E_INVALIDARG, "the web view controller could not be created: ",
       "Environment.CreateCoreWebView2Controller"},
      {"ControllerCompleted", E_ABORT, "the web view controller could not be created: ",
       "Environment.CreateCoreWebView2Controller"},
      {"WebView.get_Settings", E_NOINTERFACE, "the web view's settings could not be read: ", "Controller.Close"},
      {"Settings.put_IsZoomControlEnabled", E_UNEXPECTED,
       "the web view setting \"zoom control\" could not be applied: ", "Controller.Close"},
      {"WebView.add_NavigationStarting", E_OUTOFMEMORY,
       "the web view event NavigationStarting could not be registered: ", "Controller.Close"},
      {"WebView.AddWebResourceRequestedFilter", E_INVALIDARG,
       "the web view request filter http://ipc.localhost/* could not be added: ", "Controller.Close"},
      {"ScriptAdded", E_FAIL, "an init script could not be added: ", "Controller.Close"},
      {"WebView.Navigate", E_ACCESSDENIED, "the start page could not be loaded: ", "Controller.Close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    engine_.reset();
    engine_.fail(c.step, c.result);
    auto created = create();
    ASSERT_TRUE(created.has_error());
    const std::string& message = created.error().message;
    EXPECT_EQ(message.rfind(c.text, 0), 0u) << message;
    char code[32];
    // The cast makes %08lX print the HRESULT's 32-bit pattern as eight upper-case hex digits, even
    // for the negative codes.
    std::snprintf(code, sizeof code, "HRESULT 0x%08lX", static_cast<unsigned long>(c.result));
    EXPECT_NE(message.find(code), std::string::npos) << message;
    // Nothing after the failed step, and what was made is closed and released.
    auto calls = engine_.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().rfind(c.last_call, 0), 0u) << calls.back();
    // Navigate appears in the log only when it is the failing step itself.
    EXPECT_TRUE(starting_with(calls, "WebView.Navigate").empty() || std::string(c.step) == "WebView.Navigate");
    // A failure part-way may leave answers queued, so they are drained before the live objects are
    // counted.
    pump();
    EXPECT_EQ(engine_.live_objects(), 0) << engine_.live_kinds();
    EXPECT_EQ(engine_.violations(), "");
  }
}

TEST_F(Win32WebViewTest, WebViewsOfOneDataFolderShareTheirEnvironment) {
  create_or_fail();
  WindowOptions window_options;
  window_options.visible = false;
  auto second_window = platform_->create_window(window_options, [](WindowEvent&) {});
  ASSERT_TRUE(second_window.ok());
  // The same options_ means the same data folder, so the loader runs once and only the controller
  // is made a second time.
  auto second = platform_->create_web_view(*second_window.value(), options_, WebViewHandlers{});
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(starting_with(engine_.calls(), "Loader.").size(), 1u);
  EXPECT_EQ(starting_with(engine_.calls(), "Environment.CreateCoreWebView2Controller").size(), 2u);
  // Released here, view before window, because TearDown resets only the fixture's own members.
  second.value().reset();
  second_window.value().reset();
}

TEST_F(Win32WebViewTest, TheRuntimeVersionComesFromTheLoader) {
  EXPECT_EQ(platform_->web_view_runtime_version(), std::optional<std::string>("143.0.3650.58"));
  // The version is asked of the loader on each call, so clearing it makes the same platform report
  // no runtime.
  engine_.set_version(nullptr);
  EXPECT_EQ(platform_->web_view_runtime_version(), std::nullopt);
}

TEST(Win32WebResourceRules, RequestsAreRoutedByTheirOrigin) {
  const std::vector<std::string> names = {"ipc", "asset"};
  struct Case {
    const char* url;
    WebResourceRoute::Kind kind;
    const char* protocol;
  };
  // Scheme and host match regardless of case, and a port or a query may follow. The host must be
  // exactly NAME.localhost over http, for a name in the list. Anything else is refused with an
  // empty protocol, shell included, since it is not in names.
  const Case cases[] = {
      {"http://ipc.localhost/cmd", WebResourceRoute::Kind::protocol, "ipc"},
      {"http://IPC.LocalHost:8080/cmd", WebResourceRoute::Kind::protocol, "ipc"},
      {"HTTP://asset.localhost", WebResourceRoute::Kind::protocol, "asset"},
      {"http://ipc.localhost?x", WebResourceRoute::Kind::protocol, "ipc"},
      {"http://ipc.localhost.example/cmd", WebResourceRoute::Kind::refuse, ""},
      {"https://ipc.localhost/cmd", WebResourceRoute::Kind::refuse, ""},
      {"http://shell.localhost/", WebResourceRoute::Kind::refuse, ""},
      {"http://xipc.localhost/", WebResourceRoute::Kind::refuse, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    WebResourceRoute route = route_web_resource(c.url, names);
    EXPECT_EQ(route.kind, c.kind);
    EXPECT_EQ(route.protocol, c.protocol);
  }
}

TEST(Win32WebResourceRules, AnswerHeadersStandOnOneLineEach) {
  struct Case {
    HttpHeaders headers;
    const char* text;
  };
  // A header is dropped when its value holds CR, LF or NUL, or when its name is empty or holds a
  // space or a colon. An empty value is kept as "Name: ".
  const Case cases[] = {
      {{}, ""},
      {{{"Content-Type", "text/plain"}, {"Shell-Response", "error"}},
       "Content-Type: text/plain\nShell-Response: error\n"},
      {{{"A", "1"}, {"B", "two\nC: 3"}, {"D", "x\ry"}, {"E", std::string("n\0l", 3)}, {"F", "4"}}, "A: 1\nF: 4\n"},
      {{{"Bad Name", "1"}, {"", "2"}, {"Bad:Name", "3"}, {"Good-Name", ""}}, "Good-Name: \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(response_header_lines(c.headers), c.text);
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(405), "Method Not Allowed");
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
  // A status with no known phrase, such as 299, gets the empty string.
  EXPECT_EQ(reason_phrase(299), "");
}

}  // namespace
}  // namespace corvelle::platform::win32
