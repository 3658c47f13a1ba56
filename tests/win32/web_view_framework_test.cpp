// The framework's window hooks and the page bridge on the win32 web view,
// against the engine's test double: what the shell's hooks see of the
// engine's events, and what the page gets back from the bridge over the
// custom protocol and over web messages.
#include <gtest/gtest.h>

#include "bridge/page_bridge.h"
#include "engine_double.h"
#include "framework/app.h"
#include "framework/window.h"
#include "platform/win32/win32_platform.h"

namespace corvelle::platform::win32 {
namespace {

using testing::starting_with;

// Each test gets an app with the page bridge installed, on a win32 platform that loads the engine
// double as its loader, plus one hidden web window. The window's three hooks write what they see
// into seen_, so a test drives the double's events and then compares seen_.
class Win32WebViewHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine_.loaded());
    Win32PlatformSettings settings;
    settings.web_view_loader = std::filesystem::path(engine_.path());
    // Kept as a shared pointer and handed to the app, so that TearDown can release it itself,
    // last, after the window and the app are gone.
    platform_ = std::shared_ptr<Platform>(create_win32_platform(std::move(settings)));
    auto builder = framework::AppBuilder::with_defaults();
    bridge::install_page_bridge(builder);
    auto built = framework::build_app_with_settings(std::move(builder), framework::FrameworkSettings{}, nullptr,
                                                    platform_);
    ASSERT_TRUE(built.ok()) << built.error().text();
    app_.emplace(std::move(built).value());

    framework::WebWindowBuilder window;
    window.label = "main";
    window.window.title = "Corvelle";
    window.window.visible = false;
    window.web_view.start_url = "https://corvelle.test/desktop";
    window.set_navigation_hook([this](const framework::NavigationRequest& request) {
      seen_.push_back("navigation " + request.url.href());
      return request.url.hostname() == "corvelle.test";
    });
    window.set_page_load_hook([this](const framework::WebWindow&, const framework::PageLoadInfo& info) {
      seen_.push_back(std::string(info.stage == framework::PageLoadStage::started ? "started " : "finished ") +
                      info.url.href());
    });
    // Every request is denied, yet the double's new_window still answers 1: a denied request
    // counts as handled, so the engine opens no window of its own.
    window.set_new_window_hook([this](framework::NewWindowRequest request) {
      seen_.push_back("new window " + request.url.href());
      return framework::NewWindowDecision::deny;
    });
    auto made = framework::build_web_window(app_->context(), std::move(window));
    ASSERT_TRUE(made.ok()) << made.error().text();
    window_.emplace(std::move(made).value());
  }

  void TearDown() override {
    // The order is the window, then the app, then a pump. The pump drains the double's queued
    // asynchronous answers while the platform still exists. Only then is the platform released and
    // the live-object and violation checks run.
    if (window_) EXPECT_TRUE(framework::destroy_window(*window_).ok());
    window_.reset();
    app_.reset();
    pump();
    platform_.reset();
    EXPECT_EQ(engine_.live_objects(), 0) << "alive at the end:\n" << engine_.live_kinds();
    EXPECT_EQ(engine_.violations(), "");
  }

  // Runs the platform's nested loop until the double has no queued answer left or ten seconds have
  // passed. The thread timer (SetTimer with no window) posts WM_TIMER every 10 ms, so the loop
  // wakes to test its condition even when no other message comes.
  void pump() {
    if (!platform_) return;
    UINT_PTR timer = SetTimer(nullptr, 0, 10, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    platform_->run_nested_event_loop(
        [&] { return engine_.queued() == 0 || std::chrono::steady_clock::now() > deadline; });
    KillTimer(nullptr, timer);
  }

  testing::EngineDouble engine_;
  std::shared_ptr<Platform> platform_;
  std::optional<framework::App> app_;
  std::optional<framework::WebWindow> window_;
  std::vector<std::string> seen_;
};

TEST_F(Win32WebViewHooksTest, NavigationsReachTheHooksWithTheirUrlsAndStages) {
  // The allowed start URL goes through navigation, started and finished. The other host appears
  // only with its "navigation" line, because the hook refused it. A failed load (success false)
  // still reports "finished".
  EXPECT_EQ(engine_.navigate("https://corvelle.test/desktop"), 0);
  EXPECT_EQ(engine_.navigate("https://elsewhere.example/page"), 1);
  EXPECT_EQ(engine_.navigate("https://corvelle.test/tasks", false), 0);
  EXPECT_EQ(seen_, (std::vector<std::string>{
                       "navigation https://corvelle.test/desktop", "started https://corvelle.test/desktop",
                       "finished https://corvelle.test/desktop", "navigation https://elsewhere.example/page",
                       "navigation https://corvelle.test/tasks", "started https://corvelle.test/tasks",
                       "finished https://corvelle.test/tasks"}));
  // A URL that does not parse is cancelled without asking the hook.
  seen_.clear();
  EXPECT_EQ(engine_.navigate("http://[broken/"), 1);
  EXPECT_TRUE(seen_.empty());

  // Only the new-window hook's line appears: a new-window request does not go through the
  // navigation hook.
  EXPECT_EQ(engine_.new_window("https://corvelle.test/cases"), 1);
  EXPECT_EQ(seen_, std::vector<std::string>{"new window https://corvelle.test/cases"});
}

TEST_F(Win32WebViewHooksTest, TheBridgesScriptsAreAddedBeforeTheStartPage) {
  auto calls = engine_.calls();
  // The bridge adds at least five document-creation scripts, all of them before the start page's
  // Navigate.
  auto scripts = starting_with(calls, "WebView.AddScriptToExecuteOnDocumentCreated(");
  EXPECT_GE(scripts.size(), 5u);
  auto navigate = std::find(calls.begin(), calls.end(), "WebView.Navigate(https://corvelle.test/desktop)");
  ASSERT_NE(navigate, calls.end());
  // The log is in call order, so it is enough that the last script comes before Navigate; every
  // earlier script then does too.
  auto last_script = std::find(calls.begin(), calls.end(), scripts.back());
  EXPECT_LT(last_script, navigate);
}

TEST_F(Win32WebViewHooksTest, TheBridgeAnswersCustomProtocolRequests) {
  struct Case {
    const char* method;
    const char* headers;
    const char* status_line;
    const char* header;
    const char* body;
  };
  // Each method gets the bridge's CORS headers. OPTIONS is answered 200 with an empty body, GET is
  // refused with 405, and a POST without a Shell-Invoke-Key header gets 500.
  const Case cases[] = {
      {"OPTIONS", "", "200 OK\n", "Access-Control-Allow-Headers: *\n", ""},
      {"GET", "", "405 Method Not Allowed\n", "Content-Type: text/plain\n", "only POST and OPTIONS are allowed"},
      {"POST", "Content-Type: application/json\n", "500 Internal Server Error\n", "Content-Type: text/plain\n",
       "missing Shell-Invoke-Key header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // The command name sits percent-encoded in the path. A positive id shows that a filter of the
    // layer took the request.
    int id = engine_.web_resource(c.method, "http://ipc.localhost/plugin%3Anotification%7Cnotify", c.headers, "{}");
    ASSERT_GT(id, 0);
    // The bridge may answer on a later turn of the loop, so the queued answers are drained before
    // reading.
    pump();
    std::string answer = engine_.answer(id);
    // rfind(text, 0) == 0 holds only when the answer begins with the status line.
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << answer;
    EXPECT_NE(answer.find(c.header), std::string::npos) << answer;
    EXPECT_NE(answer.find("Access-Control-Allow-Origin: *\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Access-Control-Expose-Headers: Shell-Response\n"), std::string::npos) << answer;
    // The answer has the form "STATUS REASON\nheaders\n\nbody", so the body is everything after
    // the first blank line. For OPTIONS that is the empty string.
    std::string body = answer.substr(answer.find("\n\n") + 2);
    EXPECT_EQ(body, c.body);
  }
}

TEST_F(Win32WebViewHooksTest, TheBridgeAnswersAWebMessageInTheDocumentThatSentIt) {
  ASSERT_EQ(engine_.navigate("https://corvelle.test/desktop"), 0);
  // "not a request" is no bridge request. The bridge answers it with a console.error script, run
  // in document 1, the document that sent it.
  engine_.web_message("https://corvelle.test/desktop", "not a request");
  pump();
  auto scripts = engine_.scripts_run();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].rfind("1: console.error(", 0), 0u) << scripts[0];
}

}  // namespace
}  // namespace corvelle::platform::win32
