// The gtk layer's web view against the real engine under Xvfb and the
// hosted-application fixture: init scripts in every frame, top-level-only
// navigation events, cancelled navigations that send nothing, new-window
// requests that open no window, web messages with the sender's URL and
// answered in the sending document only, the custom protocol, and the
// page-load events.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "gtk_test_support.h"
#include "platform/gtk/gtk_platform.h"

namespace corvelle::platform::gtk {
namespace {

using testing::FixtureServer;
using testing::pump_for;
using testing::pump_until;

struct Recorded {
  std::vector<std::string> navigations;
  std::vector<std::string> new_windows;
  std::vector<std::string> content_loading;
  std::vector<std::pair<std::string, bool>> completed;
  std::vector<std::pair<std::string, std::string>> messages;  // (source, text)
  std::vector<WebMessageReply> replies;                       // each message's answer channel
  std::vector<std::string> order;  // "nav", "new", "content", "done" in arrival order
  std::function<NavigationDecision(const std::string&)> decide;
};

class GtkWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::ensure_display()) GTEST_SKIP() << "no display and no Xvfb";
    ASSERT_TRUE(server_.ok()) << "the fixture server did not start";
    GtkPlatformSettings settings;
    settings.registry_file = dir_.path() / "registry.json";
    settings.instance_folder = dir_.path() / "instance";
    settings.web_extension_folder = testing::binary_dir() / "lib/corvelle/web-extensions";
    platform_ = create_gtk_platform(settings);
  }

  WebViewHandlers handlers() {
    WebViewHandlers h;
    h.navigation_starting = [this](const std::string& url) {
      rec_.navigations.push_back(url);
      rec_.order.push_back("nav " + url);
      return rec_.decide ? rec_.decide(url) : NavigationDecision::proceed;
    };
    h.new_window_requested = [this](const std::string& url, EngineReference opener, EngineReference env) {
      EXPECT_TRUE(opener != nullptr);
      EXPECT_TRUE(env != nullptr);
      rec_.new_windows.push_back(url);
      rec_.order.push_back("new " + url);
      return NewWindowResponse::deny;
    };
    h.content_loading = [this](const std::string& url) {
      rec_.content_loading.push_back(url);
      rec_.order.push_back("content " + url);
    };
    h.navigation_completed = [this](const std::string& url, bool success) {
      rec_.completed.emplace_back(url, success);
      rec_.order.push_back(std::string("done ") + (success ? "ok " : "failed ") + url);
    };
    h.web_message = [this](const std::string& source, const std::string& text, WebMessageReply reply) {
      rec_.messages.emplace_back(source, text);
      rec_.replies.push_back(std::move(reply));
    };
    return h;
  }

  void open(const std::string& start_url, WebViewOptions options = {}) {
    WindowOptions window_options;
    window_options.title = "web view test";
    window_options.inner_size = {900, 700};
    auto window = platform_->create_window(window_options, {});
    ASSERT_TRUE(window.ok()) << window.error().text();
    window_ = std::move(window).value();
    options.start_url = start_url;
    if (!options.user_data_folder) options.user_data_folder = (dir_.path() / "profile").string();
    auto view = platform_->create_web_view(*window_, options, handlers());
    ASSERT_TRUE(view.ok()) << view.error().text();
    view_ = std::move(view).value();
  }

  bool wait_loaded(std::size_t completions) {
    return pump_until([&] { return rec_.completed.size() >= completions; });
  }

  // Runs a script in the page and lets the engine act on it.
  void run(const std::string& script) { ASSERT_TRUE(view_->evaluate_script(script).ok()); }

  bool has_message(const std::string& source, const std::string& text) const {
    return std::find(rec_.messages.begin(), rec_.messages.end(), std::make_pair(source, text)) != rec_.messages.end();
  }
  bool has_text(const std::string& text) const {
    return std::any_of(rec_.messages.begin(), rec_.messages.end(), [&](const auto& m) { return m.second == text; });
  }
  // The answer channel of the first message with this text.
  WebMessageReply reply_to(const std::string& text) const {
    for (std::size_t i = 0; i < rec_.messages.size(); ++i) {
      if (rec_.messages[i].second == text) return rec_.replies[i];
    }
    return {};
  }

  testing::TempDir dir_;
  FixtureServer server_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<NativeWindow> window_;
  std::unique_ptr<NativeWebView> view_;
  Recorded rec_;
};

// Posts, from every document, its own idea of where it is and whether it is
// the top-level document.
const char* REPORT_SCRIPT =
    "window.chrome.webview.postMessage('init ' + (window === window.top ? 'top ' : 'frame ') + location.href);";

TEST_F(GtkWebViewTest, InitScriptsRunInTheTopLevelDocumentAndInEveryFrameAtDocumentStart) {
  WebViewOptions options;
  options.init_scripts.push_back(InitScript{REPORT_SCRIPT, true});  // main-frame-only is not honoured
  options.init_scripts.push_back(
      InitScript{"window.__cv_seen_before_page = typeof window.__page_script_ran === 'undefined';", false});
  open(server_.app("/cases/frames"), options);
  std::string top = server_.app("/cases/frames");
  std::string same = server_.app("/cases/frame");
  std::string third = server_.url(FixtureServer::FRAME_HOST, "/embed");
  ASSERT_TRUE(pump_until([&] {
    return has_message(top, "init top " + top) && has_message(same, "init frame " + same) &&
           has_message(third, "init frame " + third);
  })) << "messages: " << rec_.messages.size();
}

TEST_F(GtkWebViewTest, ChildFrameNavigationsReachNoHookWhileTopLevelOnesDo) {
  open(server_.app("/cases/frames"));
  ASSERT_TRUE(wait_loaded(1));
  ASSERT_EQ(rec_.navigations, std::vector<std::string>{server_.app("/cases/frames")});

  // A third-party frame, and the same-origin frame, navigate in place.
  std::string frame_target = server_.url(FixtureServer::FRAME_HOST, "/embed/next");
  std::string outside_in_frame = server_.outside("/in-frame");
  run("document.getElementById('third').src = '" + frame_target + "';"
      "document.getElementById('same').src = '" + outside_in_frame + "';");
  ASSERT_TRUE(pump_until([&] {
    return !server_.requests_for(FixtureServer::FRAME_HOST, "/embed/next").empty() &&
           !server_.requests_for(FixtureServer::OUTSIDE_HOST, "/in-frame").empty();
  }));
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rec_.navigations, std::vector<std::string>{server_.app("/cases/frames")});
  EXPECT_EQ(server_.requests_for(FixtureServer::OUTSIDE_HOST, "/in-frame")[0]["headers"]["Sec-Fetch-Dest"], "iframe");

  // A link clicked inside a frame navigates that frame only.
  run("document.getElementById('same').src = '/cases/frame';");
  ASSERT_TRUE(pump_until([&] { return server_.requests_for(FixtureServer::APP_HOST, "/cases/frame").size() >= 2; }));
  pump_for(std::chrono::milliseconds(300));
  run("document.getElementById('same').contentDocument.getElementById('inner-away').click();");
  ASSERT_TRUE(pump_until([&] { return !server_.requests_for(FixtureServer::OUTSIDE_HOST, "/from-frame").empty(); }));
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rec_.navigations, std::vector<std::string>{server_.app("/cases/frames")});

  // The top-level document's own navigation is reported.
  run("location.href = '/cases/42';");
  ASSERT_TRUE(wait_loaded(2));
  EXPECT_EQ(rec_.navigations.back(), server_.app("/cases/42"));
  EXPECT_EQ(view_->current_url().value(), server_.app("/cases/42"));
}

TEST_F(GtkWebViewTest, ACancelledTopLevelNavigationSendsNothingAndThePageStays) {
  std::string outside = server_.outside("/article");
  rec_.decide = [&](const std::string& url) {
    return url == outside ? NavigationDecision::cancel : NavigationDecision::proceed;
  };
  open(server_.app("/desktop"));
  ASSERT_TRUE(wait_loaded(1));
  run("document.getElementById('outside').click();");
  ASSERT_TRUE(wait_loaded(2));
  EXPECT_EQ(rec_.navigations.back(), outside);
  EXPECT_TRUE(server_.requests_for(FixtureServer::OUTSIDE_HOST, "/article").empty());
  EXPECT_EQ(view_->current_url().value(), server_.app("/desktop"));
  // The cancelled navigation completes as a failure, on the page that stayed.
  EXPECT_EQ(rec_.completed.back(), std::make_pair(server_.app("/desktop"), false));
  // And the page still works: its own script runs.
  run("window.chrome.webview.postMessage('still here ' + location.pathname);");
  EXPECT_TRUE(pump_until([&] { return has_message(server_.app("/desktop"), "still here /desktop"); }));
}

TEST_F(GtkWebViewTest, EveryRedirectOfTheTopLevelDocumentIsAskedAbout) {
  std::string outside = server_.outside("/after-redirect");
  rec_.decide = [&](const std::string& url) {
    return url == outside ? NavigationDecision::cancel : NavigationDecision::proceed;
  };
  open(server_.app("/desktop"));
  ASSERT_TRUE(wait_loaded(1));
  std::string redirect = server_.app("/__redirect?to=" + outside);
  run("location.href = '" + redirect + "';");
  ASSERT_TRUE(wait_loaded(2));
  ASSERT_GE(rec_.navigations.size(), 3u);
  EXPECT_EQ(rec_.navigations[1], redirect);
  EXPECT_EQ(rec_.navigations[2], outside);
  EXPECT_TRUE(server_.requests_for(FixtureServer::OUTSIDE_HOST, "/after-redirect").empty());
  EXPECT_EQ(view_->current_url().value(), server_.app("/desktop"));
}

TEST_F(GtkWebViewTest, NavigationsWithoutAnHttpRequestAreAskedToo) {
  rec_.decide = [](const std::string& url) {
    return url.rfind("http", 0) == 0 ? NavigationDecision::proceed : NavigationDecision::cancel;
  };
  open(server_.app("/desktop"));
  ASSERT_TRUE(wait_loaded(1));
  // A page's mailto link: WebKit cannot show it, the handler still sees it.
  run("document.getElementById('mailto').click();");
  ASSERT_TRUE(pump_until([&] { return rec_.navigations.size() >= 2; }));
  EXPECT_EQ(rec_.navigations[1], "mailto:someone@example.com");
  // A navigation the shell starts to a data URL is asked before it loads; a
  // cancel leaves the page.
  ASSERT_TRUE(view_->navigate("data:text/html,<p>offline</p>").ok());
  ASSERT_TRUE(pump_until([&] { return rec_.navigations.size() >= 3; }));
  EXPECT_EQ(rec_.navigations[2], "data:text/html,<p>offline</p>");
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(view_->current_url().value(), server_.app("/desktop"));
  // An allowed one loads.
  rec_.decide = nullptr;
  ASSERT_TRUE(view_->navigate("data:text/html,<p>offline</p>").ok());
  ASSERT_TRUE(pump_until([&] { return view_->current_url().value().rfind("data:", 0) == 0; }));
}

TEST_F(GtkWebViewTest, NewWindowRequestsGoToTheHandlerAndNoWindowOpens) {
  open(server_.app("/desktop"));
  ASSERT_TRUE(wait_loaded(1));
  GList* before = gtk_window_list_toplevels();
  guint toplevels = g_list_length(before);
  g_list_free(before);
  run("document.getElementById('blank').click();");
  ASSERT_TRUE(pump_until([&] { return rec_.new_windows.size() >= 1; }));
  run("window.open('" + server_.outside("/popup") + "');");
  ASSERT_TRUE(pump_until([&] { return rec_.new_windows.size() >= 2; }));
  pump_for(std::chrono::milliseconds(500));
  EXPECT_EQ(rec_.new_windows, (std::vector<std::string>{server_.app("/cases/42"), server_.outside("/popup")}));
  GList* after = gtk_window_list_toplevels();
  EXPECT_EQ(g_list_length(after), toplevels);
  g_list_free(after);
  // Neither the page nor the outside site was loaded anywhere, and the
  // navigation handler saw neither.
  EXPECT_TRUE(server_.requests_for(FixtureServer::APP_HOST, "/cases/42").empty());
  EXPECT_TRUE(server_.requests_for(FixtureServer::OUTSIDE_HOST, "/popup").empty());
  EXPECT_EQ(rec_.navigations.size(), 1u);
}

TEST_F(GtkWebViewTest, WebMessagesCarryTheSendingFramesUrlWhateverThePageClaims) {
  open(server_.app("/cases/frames"));
  ASSERT_TRUE(wait_loaded(1));
  pump_for(std::chrono::milliseconds(300));
  run("window.ipc.postMessage('from top');"
      "document.getElementById('same').contentWindow.ipc.postMessage('from same frame');");
  std::string third = server_.url(FixtureServer::FRAME_HOST, "/embed");
  ASSERT_TRUE(pump_until([&] {
    return has_message(server_.app("/cases/frames"), "from top") &&
           has_message(server_.app("/cases/frame"), "from same frame");
  }));
  // A page that rewrites what scripts read of its URL still cannot choose the
  // source the shell sees.
  run("Object.defineProperty(Document.prototype, 'URL', {get() { return 'https://forged.example/'; }});"
      "window.ipc.postMessage('forged?');");
  ASSERT_TRUE(pump_until([&] {
    return std::any_of(rec_.messages.begin(), rec_.messages.end(), [](const auto& m) { return m.second == "forged?"; });
  }));
  EXPECT_TRUE(has_message(server_.app("/cases/frames"), "forged?"));
  // A frame of another origin posts with its own URL.
  EXPECT_TRUE(pump_until([&] { return has_message(third, "third-party frame loaded"); }));
  // Objects and numbers arrive as their text.
  run("window.chrome.webview.postMessage(42);");
  EXPECT_TRUE(pump_until([&] { return has_message(server_.app("/cases/frames"), "42"); }));
}

// A web message belongs to the document that posted it: its answers run
// there (a child frame's answer in the child frame, not in the top-level
// document), and once the frame has moved on to another document, neither
// the old document's kept posting functions nor late answers reach anything.
TEST_F(GtkWebViewTest, WebMessagesAreAnsweredInTheirOwnDocumentAndKeptFunctionsOfALeftDocumentPostNothing) {
  WebViewOptions options;
  options.init_scripts.push_back(InitScript{REPORT_SCRIPT, false});
  open(server_.app("/cases/frames"), options);
  const std::string frame = server_.app("/cases/frame");
  ASSERT_TRUE(pump_until([&] { return has_message(frame, "init frame " + frame); }));
  const std::string answer = "window.chrome.webview.postMessage('answered in ' + location.pathname)";

  run("var same = document.getElementById('same').contentWindow;"
      "window.__keptChannel = same.chrome.webview.postMessage; window.__keptIpc = same.ipc.postMessage;"
      "same.ipc.postMessage('ask from the frame'); window.ipc.postMessage('ask from the top');");
  ASSERT_TRUE(pump_until([&] { return has_text("ask from the frame") && has_text("ask from the top"); }));
  WebMessageReply to_frame = reply_to("ask from the frame");
  WebMessageReply to_top = reply_to("ask from the top");
  ASSERT_TRUE(to_frame && to_top);
  to_frame(answer);
  to_top(answer);
  ASSERT_TRUE(pump_until([&] { return has_message(frame, "answered in /cases/frame"); }));
  ASSERT_TRUE(pump_until([&] { return has_message(server_.app("/cases/frames"), "answered in /cases/frames"); }));
  EXPECT_FALSE(has_message(server_.app("/cases/frames"), "answered in /cases/frame"));
  EXPECT_FALSE(has_message(frame, "answered in /cases/frames"));

  // The frame goes to another page of the same host.
  const std::string next = server_.app("/cases/42");
  run("document.getElementById('same').src = '/cases/42';");
  ASSERT_TRUE(pump_until([&] { return has_message(next, "init frame " + next); }));
  run("window.__keptChannel('kept channel'); window.__keptIpc('kept ipc');"
      "document.getElementById('same').contentWindow.ipc.postMessage('the new document');");
  ASSERT_TRUE(pump_until([&] { return has_message(next, "the new document"); }));
  to_frame(answer);
  pump_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(has_text("kept channel"));
  EXPECT_FALSE(has_text("kept ipc"));
  EXPECT_FALSE(has_text("answered in /cases/42"));
}

TEST_F(GtkWebViewTest, PageLoadEventsComeInOrderWithThePagesUrl) {
  open(server_.app("/desktop"));
  ASSERT_TRUE(wait_loaded(1));
  run("location.href = '/cases/42';");
  ASSERT_TRUE(wait_loaded(2));
  std::vector<std::string> expected = {
      "nav " + server_.app("/desktop"),     "content " + server_.app("/desktop"),
      "done ok " + server_.app("/desktop"), "nav " + server_.app("/cases/42"),
      "content " + server_.app("/cases/42"), "done ok " + server_.app("/cases/42")};
  EXPECT_EQ(rec_.order, expected);
}

TEST_F(GtkWebViewTest, AnUnreachableHostIsAskedAboutBeforeItsLoadFails) {
  // A loopback port that nothing listens on (taken and given back).
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  std::string unreachable =
      "http://gone.corvelle-test.localhost:" + std::to_string(ntohs(address.sin_port)) + "/desktop";
  open(unreachable);
  ASSERT_TRUE(wait_loaded(1));
  ASSERT_FALSE(rec_.navigations.empty());
  EXPECT_EQ(rec_.navigations.front(), unreachable);
  EXPECT_FALSE(rec_.completed.front().second);
  EXPECT_TRUE(rec_.content_loading.empty());  // no error page was loaded
}

TEST_F(GtkWebViewTest, CustomProtocolRequestsReachTheHandlerAndTheAnswerReachesThePage) {
  std::vector<ProtocolRequest> seen;
  WebViewOptions options;
  options.custom_protocols["ipc"] = [&](ProtocolRequest request, ProtocolResponder respond) {
    seen.push_back(request);
    ProtocolResponse response;
    if (request.method == "OPTIONS") {
      response.headers = {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Headers", "*"}};
      respond(std::move(response));
      return;
    }
    response.headers = {{"Content-Type", "application/json"},
                        {"Access-Control-Allow-Origin", "*"},
                        {"Access-Control-Expose-Headers", "Shell-Response"},
                        {"Shell-Response", "ok"}};
    std::string body = "{\"echo\":" + std::to_string(request.body.size()) + "}";
    response.body.assign(body.begin(), body.end());
    // Answered from another thread, as asynchronous commands do.
    std::thread([respond = std::move(respond), response = std::move(response)]() mutable {
      respond(std::move(response));
    }).detach();
  };
  open(server_.app("/desktop"), options);
  ASSERT_TRUE(wait_loaded(1));
  EXPECT_EQ(platform_->custom_protocol_url_form(), CustomProtocolUrlForm::own_scheme);
  std::string base = custom_protocol_base_url(platform_->custom_protocol_url_form(), "ipc");
  run("fetch('" + base + "plugin%3Anotification%7Cnotify', {method: 'POST', body: '{\"a\":1}',"
      " headers: {'Content-Type': 'application/json', 'Shell-Callback': '12', 'Shell-Error': '13',"
      " 'Shell-Invoke-Key': 'k'}})"
      ".then(r => r.text().then(t => window.chrome.webview.postMessage('answer ' + r.status + ' ' +"
      " r.headers.get('Shell-Response') + ' ' + t)))"
      ".catch(e => window.chrome.webview.postMessage('failed ' + e));");
  ASSERT_TRUE(pump_until([&] { return !rec_.messages.empty(); }));
  EXPECT_EQ(rec_.messages.back().second, "answer 200 ok {\"echo\":7}");
  auto post = std::find_if(seen.begin(), seen.end(), [](const ProtocolRequest& r) { return r.method == "POST"; });
  ASSERT_NE(post, seen.end());
  EXPECT_EQ(post->url, base + "plugin%3Anotification%7Cnotify");
  EXPECT_EQ(std::string(post->body.begin(), post->body.end()), "{\"a\":1}");
  auto header = [&](const std::string& name) -> std::string {
    for (const auto& [k, v] : post->headers) {
      if (g_ascii_strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return "(missing)";
  };
  EXPECT_EQ(header("Shell-Callback"), "12");
  EXPECT_EQ(header("Shell-Error"), "13");
  EXPECT_EQ(header("Shell-Invoke-Key"), "k");
  // From a plain-http page WebKit sends the opaque origin "null"; from an
  // https page the page's origin (the end-to-end test checks that).
  EXPECT_NE(header("Origin"), "(missing)");
}

}  // namespace
}  // namespace corvelle::platform::gtk
