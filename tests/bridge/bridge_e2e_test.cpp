// The page bridge end to end with the real engine: the gtk layer's WebKit web
// view under Xvfb, the shell's built-in configuration, the bridge and the
// notification service, in a network namespace where the application host
// and a subdomain resolve to loopback and the hosted-application fixture
// serves them over HTTPS with a test authority. Toasts go through libnotify
// to a notification server on a private session bus.
//
// Besides the bridge's ordinary work it tries what a hostile page would:
// built-ins replaced before invoke is called (in the page and in a
// third-party frame), a third-party frame's nested-frame trick (functions of
// a nested frame kept while that frame goes to a page of the application
// host), child frames whose answers must reach their own documents over web
// messages, and a toast body made of markup.
//
// The parent test runs this program again inside the namespace with the
// child test selected.
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <optional>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../platform/gtk_test_support.h"
#include "bridge/invoke_key.h"
#include "bridge/ipc_message.h"
#include "bridge/ipc_protocol.h"
#include "bridge/page_bridge.h"
#include "bridge/page_scripts.h"
#include "config/built_in_context.h"
#include "framework/app.h"
#include "navigation/reachability_probe.h"
#include "notification_server.h"
#include "platform/gtk/gtk_platform.h"
#include "services/message_dialog.h"
#include "services/notification.h"

namespace corvelle::bridge {
namespace {

using namespace std::chrono_literals;
namespace gt = platform::gtk::testing;

constexpr const char* CHILD_VARIABLE = "CORVELLE_BRIDGE_E2E_CA_DIR";
const std::string FRAME_HOST = "frames.corvelle-fixture.localhost";
const std::string SUBDOMAIN = "team." + std::string(APP_HOST);

using gt::Lines;
using gt::wait_until;

// The test's own script, after the bridge's in every frame: counts the
// bridge's console warnings, and in a child frame reports what an invoke
// from there gets.
const char* TEST_SCRIPT = R"js(
(function () {
  var post = window.chrome.webview.postMessage.bind(window.chrome.webview);
  window.__testWarnings = 0;
  var warn = console.warn;
  console.warn = function () { window.__testWarnings++; return warn.apply(console, arguments); };
  if (window !== window.top) {
    window.addEventListener('DOMContentLoaded', function () {
      window.__SHELL_INTERNALS__.invoke('plugin:notification|is_permission_granted').then(
        function (v) { post('test:frame ' + location.host + ' ok ' + JSON.stringify(v)); },
        function (e) { post('test:frame ' + location.host + ' err ' + e); });
    });
  }
})();
)js";

// A hostile page's script: replaces the built-ins that code on the way of a
// request could call (Headers.prototype.set, JSON.stringify,
// Function.prototype.call and many more, getters on Object.prototype
// included) by versions that record what they are given (this and every
// argument) and then do the original's work. window.__hostile.report()
// describes everything recorded: the strings, and of objects their member
// names and values, a header list's entries, a map's entries.
const char* HOSTILE_BUILT_INS = R"js(
(function () {
  'use strict';
  if (window.__hostile) return;
  var apply = Reflect.apply, ownKeys = Reflect.ownKeys, property = Object.getOwnPropertyDescriptor;
  var define = Object.defineProperty, push = Array.prototype.push, join = Array.prototype.join;
  var headerEntries = Headers.prototype.entries, mapEntries = Map.prototype.entries, arrayFrom = Array.from;
  var isInstance = Function.prototype[Symbol.hasInstance], text = String;
  var VisitedSet = Set, setHas = Set.prototype.has, setAdd = Set.prototype.add;
  var HeadersType = Headers, MapType = Map;
  var seen = [], calls = 0, reporting = false;
  function record(self, args) {
    if (reporting) return;
    calls++;
    apply(push, seen, [self]);
    for (var i = 0; i < args.length; i++) apply(push, seen, [args[i]]);
  }
  function spy(owner, name) {
    var original = owner[name];
    if (typeof original !== 'function') return;
    define(owner, name, { configurable: true, writable: true, value: function () {
      record(this, arguments);
      return new.target ? Reflect.construct(original, arguments, new.target) : apply(original, this, arguments);
    } });
  }
  [[Headers.prototype, ['set', 'append', 'get', 'has', 'forEach', 'entries', 'keys', 'values']],
   [Response.prototype, ['json', 'text', 'arrayBuffer', 'clone']],
   [JSON, ['stringify', 'parse']],
   [Object, ['assign', 'fromEntries', 'keys', 'entries', 'freeze', 'defineProperty']],
   [Array, ['from', 'isArray']], [ArrayBuffer, ['isView']],
   [Array.prototype, ['push', 'splice', 'join', 'map', 'forEach']],
   [Map.prototype, ['get', 'set', 'delete', 'has', 'entries']],
   [String.prototype, ['slice', 'split', 'indexOf', 'concat', 'substring', 'replace', 'toString']],
   [Promise.prototype, ['then', 'catch']], [Promise, ['resolve']],
   [window.crypto, ['getRandomValues']],
   [window, ['fetch', 'encodeURIComponent', 'String', 'setTimeout']],
   [Function.prototype, ['call', 'apply', 'bind']]].forEach(function (group) {
    group[1].forEach(function (name) { spy(group[0], name); });
  });
  [Map, ArrayBuffer, Uint8Array, Array, Object].forEach(function (type) {
    define(type, Symbol.hasInstance, { configurable: true, value: function (v) {
      record(this, [v]);
      return apply(isInstance, this, [v]);
    } });
  });
  ['toJSON', 'signal', 'mode', 'credentials', 'cache', 'redirect', 'referrer', 'referrerPolicy', 'integrity',
   'keepalive', 'priority', 'duplex'].forEach(function (name) {
    define(Object.prototype, name, { configurable: true, get: function () { record(this, []); return undefined; } });
  });
  function describe(v, depth, out, visited) {
    if (typeof v === 'string') { apply(push, out, [v]); return; }
    if (v === null || (typeof v !== 'object' && typeof v !== 'function')) { apply(push, out, [text(v)]); return; }
    if (depth > 3 || v === window || v === document || apply(setHas, visited, [v])) return;
    apply(setAdd, visited, [v]);
    try {
      if (apply(isInstance, HeadersType, [v])) { describe(arrayFrom(apply(headerEntries, v, [])), depth + 1, out, visited); return; }
      if (apply(isInstance, MapType, [v])) { describe(arrayFrom(apply(mapEntries, v, [])), depth + 1, out, visited); return; }
    } catch (e) {}
    var keys;
    try { keys = ownKeys(v); } catch (e) { return; }
    for (var i = 0; i < keys.length; i++) {
      var d;
      try { d = property(v, keys[i]); } catch (e) { continue; }
      if (typeof keys[i] === 'string') apply(push, out, [keys[i]]);
      if (d && 'value' in d) describe(d.value, depth + 1, out, visited);
    }
  }
  define(window, '__hostile', { value: { report: function () {
    reporting = true;
    var out = [];
    var visited = new VisitedSet();
    for (var i = 0; i < seen.length; i++) describe(seen[i], 0, out, visited);
    var report = 'calls=' + calls + '|' + apply(join, out, ['|']) + '|';
    seen = [];
    reporting = false;
    return report;
  } } });
})();
)js";

// The hostile page's call, then its report over the test's channel.
const char* HOSTILE_CALL =
    "window.__SHELL_INTERNALS__.invoke('plugin:notification|is_permission_granted', {probe: 1},"
    " {headers: {'X-Page': 'yes'}}).then(function (v) { return 'ok ' + v; }, function (e) { return 'err ' + e; })";

// A third-party frame's trick: it keeps the posting functions and the
// bridge of a nested frame of its own origin, sends that frame to a page of
// the application host (one that does not exist will do) and calls what it
// kept, as if the application host's page were asking.
const char* NESTED_FRAME_TRICK = R"js(
var report = window.chrome.webview.postMessage.bind(window.chrome.webview);
var nested = document.createElement('iframe');
nested.src = '/__page?title=nested';
nested.onload = function () {
  report('test:nested kept');
  var w = nested.contentWindow;
  var kept = { invoke: w.__SHELL_INTERNALS__.invoke, sender: w.__SHELL_INTERNALS__.postMessage,
               channel: w.chrome.webview.postMessage, ipc: w.ipc.postMessage };
  // A request whose custom-protocol form fails (a header value fetch cannot
  // send) turns the nested document's sender to web messages for good.
  kept.sender({ cmd: 'plugin:notification|is_permission_granted', callback: '\u0100', error: 2, payload: {} });
  nested.onload = function () {
    nested.onload = null;
    try {
      kept.invoke('plugin:notification|notify', { options: { title: 'nested frame trick' } }).then(
        function (v) { report('test:nested invoke ok ' + JSON.stringify(v)); },
        function (e) { report('test:nested invoke err ' + e); });
    } catch (e) { report('test:nested invoke threw ' + e); }
    try {
      kept.sender({ cmd: 'plugin:notification|notify', callback: 1, error: 2,
                    payload: { options: { title: 'nested frame trick (sender)' } } });
    } catch (e) { report('test:nested sender threw ' + e); }
    try { kept.channel('nested frame trick (channel)'); } catch (e) {}
    try { kept.ipc('nested frame trick (ipc)'); } catch (e) {}
    report('test:nested tried');
  };
  nested.src = '__APP_ORIGIN__/no-such-page';
};
document.body.appendChild(nested);
)js";

// What a hostile report must not hold: the key, the key's member or header
// name, a message's "cmd" member.
::testing::AssertionResult holds_nothing_of_a_request(const std::string& report, const std::string& key) {
  std::string lower = report;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (report.rfind("calls=0|", 0) == 0 || report.find("calls=") == std::string::npos) {
    return ::testing::AssertionFailure() << "the replacements never ran: " << report;
  }
  // (The key itself is never printed.)
  if (report.find(key) != std::string::npos) return ::testing::AssertionFailure() << "a replacement saw the key";
  for (const std::string& mark : {std::string("__SHELL_INVOKE_KEY__"), std::string("|cmd|")}) {
    if (report.find(mark) != std::string::npos) return ::testing::AssertionFailure() << "a replacement saw " << mark;
  }
  if (lower.find("shell-invoke-key") != std::string::npos) {
    return ::testing::AssertionFailure() << "a replacement saw the key header";
  }
  return ::testing::AssertionSuccess();
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A URL of `origin` that serves a page whose only content is `script`.
std::string script_page(const std::string& origin, const std::string& script) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : script) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += HEX[c >> 4];
      encoded += HEX[c & 15];
    }
  }
  return origin + "/__script?src=" + encoded;
}

// The shell with the real engine, started once for all the scenarios: the
// environment, the notification server and the fixture server, then the
// platform, the application and its event loop on a thread of their own (all
// of the engine's work happens there); the scenarios drive the page from the
// test thread, as a user's pages would, and read what the bridge's handlers
// saw.
class Shell {
 public:
  Lines results;   // "test:" lines the pages post
  Lines requests;  // what reached the custom protocol: "METHOD ORIGIN CMD"
  Lines messages;  // the bridge's web messages (the fallback channel)
  std::atomic<bool> protocol_fails{false};
  testing::NotificationServer notifications;
  const std::string origin = "https://" + std::string(APP_HOST);
  const std::string start = start_page_url_text();

  // Empty when everything started; else what did not.
  std::string start_all(const std::filesystem::path& ca_dir) {
    ca_dir_ = ca_dir;
    const auto home = dir_.path() / "home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    const auto runtime = dir_.path() / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    if (!gt::ensure_display()) return "no display";
    if (!notifications.start(dir_.path())) return "no session bus or notification server";
    const auto ready = dir_.path() / "ready.json";
    fixture_pid_ = gt::spawn({"python3", (gt::source_dir() / "tests/fixtures/app_server.py").string(), "--app-host",
                              std::string(APP_HOST), "--frame-host", FRAME_HOST, "--cert",
                              (ca_dir_ / "server.pem").string(), "--key", (ca_dir_ / "server.key").string(),
                              "--https-port", "443", "--ready-file", ready.string()},
                             {}, ::open("/dev/null", O_WRONLY));
    if (!wait_until([&] { return std::filesystem::exists(ready); }, 20s)) return "the fixture did not start";

    loop_ = std::thread([this] { run_engine(); });
    if (!wait_until([this] { return started_.load(); }, 60s)) return "the application did not start";
    if (!error_.empty()) return error_;
    if (!wait_until([&] { return framework::find_web_window(*context_, MAIN_WINDOW_LABEL).has_value(); })) {
      return "no main window";
    }
    main_ = *framework::find_web_window(*context_, MAIN_WINDOW_LABEL);
    if (!wait_until([&] {
          return ask("location.href + ' ' + document.readyState") == "ok \"" + start + " complete\"";
        })) {
      return "the start page did not load";
    }
    return {};
  }

  ~Shell() {
    if (loop_.joinable()) {
      if (context_) (void)framework::request_app_exit(*context_, 0);
      exit_asked_.set_value();
      // The engine does not let the thread it runs on end (its run loop's
      // end at the thread's exit waits for itself): once the application is
      // gone, the thread stays parked until the process ends.
      (void)loop_done_.get_future().wait_for(30s);
      loop_.detach();
    }
    if (fixture_pid_ > 0) {
      ::kill(fixture_pid_, SIGTERM);
      ::waitpid(fixture_pid_, nullptr, 0);
    }
  }

  // Evaluates `expression` in the page (a promise is awaited): "ok <JSON>" or
  // "err <text>".
  std::string ask(const std::string& expression) {
    const std::string prefix = "ask" + std::to_string(++asked_) + " ";
    (void)framework::run_web_view_script(
        *main_, "(function () { var post = window.chrome.webview.postMessage.bind(window.chrome.webview);"
                " Promise.resolve().then(function () { return (" + expression + "); }).then("
                " function (v) { post('test:" + prefix + "ok ' + JSON.stringify(v)); },"
                " function (e) { post('test:" + prefix + "err ' + (e && e.message !== undefined ? e.message : e)); });"
                " })();");
    std::string answer = "(no answer)";
    wait_until([&] {
      for (const auto& line : results.get()) {
        if (line.rfind(prefix, 0) == 0) {
          answer = line.substr(prefix.size());
          return true;
        }
      }
      return false;
    }, 15s);
    return answer;
  }

  // Loads `url` in the main window and waits until its document is complete.
  ::testing::AssertionResult load(const std::string& url) {
    // The old document is marked first: when it has the same URL, it would
    // otherwise answer for the new one until the navigation commits.
    (void)ask("window.__testLeaving = true");
    if (!framework::navigate_window(*main_, url::parse(url).value()).ok()) {
      return ::testing::AssertionFailure() << "the window did not navigate to " << url;
    }
    // Asked of the document itself: the engine reports the new URL as soon as
    // the navigation starts, while the old document still answers.
    if (!wait_until([&] {
          return ask("location.href + ' ' + document.readyState + (window.__testLeaving ? ' old' : '')") ==
                 "ok \"" + url + " complete\"";
        })) {
      return ::testing::AssertionFailure() << url << " did not load";
    }
    return ::testing::AssertionSuccess();
  }

  const framework::WebWindow& main_window() const { return *main_; }

 private:
  // The engine's thread: the platform, the application and its event loop.
  void run_engine() {
    platform::gtk::GtkPlatformSettings settings;
    settings.arguments = {"test_bridge"};
    settings.registry_file = dir_.path() / "registry.json";
    settings.instance_folder = dir_.path() / "instance";
    settings.web_extension_folder = gt::binary_dir() / "lib/corvelle/web-extensions";
    std::shared_ptr<platform::Platform> platform = platform::gtk::create_gtk_platform(settings);

    const std::string profile = (dir_.path() / "profile").string();
    framework::AppBuilder builder = framework::AppBuilder::with_defaults();
    install_page_bridge(builder);
    // The bridge's own handlers, watched: the test's own messages are kept apart.
    builder.register_custom_protocol(
        std::string(IPC_PROTOCOL_NAME),
        [this](const framework::AppContext& app, const std::string& label, platform::ProtocolRequest request,
               platform::ProtocolResponder responder) {
          std::string origin = "-";
          for (const auto& [k, v] : request.headers) {
            if (k == "Origin" || k == "origin") origin = v;
          }
          requests.add(request.method + " " + origin + " " + command_from_protocol_url(request.url));
          if (protocol_fails) {
            // An answer without the CORS headers: the page's fetch fails.
            responder(platform::ProtocolResponse{200, {{"Content-Type", "text/plain"}}, {'n', 'o'}});
            return;
          }
          handle_ipc_protocol_request(app, label, std::move(request), std::move(responder));
        });
    builder.set_web_message_hook([this](const framework::WebWindow& window, const std::string& source,
                                        const std::string& text, const framework::WebMessageReply& reply) {
      if (text.rfind("test:", 0) == 0) {
        results.add(text.substr(5));
        return;
      }
      messages.add(text);
      handle_ipc_post_message(window, source, text, reply);
    });
    builder.register_plugin("notification", std::make_shared<services::NotificationService>());
    builder.register_plugin("dialog", std::make_shared<services::DialogService>());
    builder.set_setup_hook([profile](const framework::AppContext& app) -> framework::FrameworkResult<void> {
      const WindowSettings* main = find_window_settings(app.config().app_settings, MAIN_WINDOW_LABEL);
      auto window = framework::prepare_web_window(app, *main);
      if (window.has_error()) return make_error(window.error());
      window.value().web_view.user_data_folder = profile;
      window.value().add_init_script(TEST_SCRIPT, false);
      auto built = framework::build_web_window(app, std::move(window).value());
      if (built.has_error()) return make_error(built.error());
      return Ok{};
    });
    auto context_value = build_context(AssetSource{});
    if (!context_value.ok()) {
      error_ = context_value.error();
    } else if (auto built = framework::build_app(std::move(builder), std::move(context_value).value(), platform);
               !built.ok()) {
      error_ = built.error().text();
    } else {
      framework::App app = std::move(built).value();
      context_.emplace(app.context());
      started_ = true;
      (void)app.run_return({});
      // Once the test thread is done with them, the handles it used go here,
      // before the application: its windows are the engine's, and go on its
      // thread.
      exit_asked_.get_future().wait();
      main_.reset();
      context_.reset();
    }
    started_ = true;
    loop_done_.set_value();
    std::promise<void>().get_future().wait();
  }

  gt::TempDir dir_;
  std::filesystem::path ca_dir_;
  pid_t fixture_pid_ = -1;
  std::thread loop_;
  std::atomic<bool> started_{false};
  std::string error_;
  std::optional<framework::AppContext> context_;
  std::optional<framework::WebWindow> main_;
  std::promise<void> exit_asked_;
  std::promise<void> loop_done_;
  int asked_ = 0;
};

// The scenarios, each a test of its own on the one shell. They run in the
// order written (the permission is asked for the first time in the second).
class BridgeEndToEndChild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* ca = std::getenv(CHILD_VARIABLE);
    if (ca == nullptr) return;
    shell_ = new Shell();
    start_failure_ = new std::string(shell_->start_all(ca));
  }
  static void TearDownTestSuite() {
    delete shell_;
    shell_ = nullptr;
    delete start_failure_;
    start_failure_ = nullptr;
  }
  void SetUp() override {
    if (shell_ == nullptr) GTEST_SKIP() << "runs inside the network namespace only";
    ASSERT_EQ(*start_failure_, "") << "the shell did not start";
  }

  Shell& shell() { return *shell_; }
  std::string ask(const std::string& expression) { return shell_->ask(expression); }

  // A hostile frame (hostile_frame_url) inside the current page: its report.
  std::string hostile_in_frame() {
    const std::size_t before = shell().results.count_prefix("hostile-frame ");
    ask("(function () { var f = document.createElement('iframe'); f.src = " + json_quoted(hostile_frame_url()) +
        "; document.body.appendChild(f); return 'framed'; })()");
    std::string report;
    wait_until([&] {
      if (shell().results.count_prefix("hostile-frame ") <= before) return false;
      for (const auto& line : shell().results.get()) {
        if (line.rfind("hostile-frame ", 0) == 0) report = line;
      }
      return true;
    }, 20s);
    return report;
  }

  // A page that replaced the built-ins before it calls invoke: its answer.
  std::string hostile_in_page() {
    return ask(std::string("(function () {") + HOSTILE_BUILT_INS + "; return " + HOSTILE_CALL +
               ".then(function (outcome) { return outcome + ' ' + window.__hostile.report(); }); })()");
  }

  // A third-party frame that replaces the built-ins and calls invoke.
  static std::string hostile_frame_url() {
    return script_page("https://" + FRAME_HOST,
                       std::string(HOSTILE_BUILT_INS) + HOSTILE_CALL +
                           ".then(function (outcome) { window.chrome.webview.postMessage('test:hostile-frame ' +"
                           " outcome + ' ' + window.__hostile.report()); });");
  }

  // The start page and a third-party frame inside it replace the built-ins
  // before they call invoke: the page's call still works, the frame's is
  // refused, and neither sees anything of the request.
  void expect_replaced_built_ins_see_nothing();

  // Sets the custom protocol to fail for the scope of the object.
  struct FailingProtocol {
    explicit FailingProtocol(Shell& shell) : shell(shell) { shell.protocol_fails = true; }
    ~FailingProtocol() { shell.protocol_fails = false; }
    Shell& shell;
  };

 private:
  static Shell* shell_;
  static std::string* start_failure_;
};

Shell* BridgeEndToEndChild::shell_ = nullptr;
std::string* BridgeEndToEndChild::start_failure_ = nullptr;

const std::string THIRD_PARTY_REFUSED =
    "err Command plugin:notification|is_permission_granted not allowed by ACL";

void BridgeEndToEndChild::expect_replaced_built_ins_see_nothing() {
  const std::string raw_key = process_invoke_key().text();
  ASSERT_TRUE(shell().load(shell().start));
  const std::string answer = hostile_in_page();
  EXPECT_EQ(answer.rfind("ok \"ok true calls=", 0), 0u) << answer.substr(0, 200);
  EXPECT_TRUE(holds_nothing_of_a_request(answer, raw_key));
  const std::string report = hostile_in_frame();
  EXPECT_EQ(report.rfind("hostile-frame " + THIRD_PARTY_REFUSED + " calls=", 0), 0u) << report.substr(0, 200);
  EXPECT_TRUE(holds_nothing_of_a_request(report, raw_key));
}

TEST_F(BridgeEndToEndChild, AGrantedCommandGoesOverTheCustomProtocol) {
  const std::string request = "POST " + shell().origin + " plugin:notification|is_permission_granted";
  const std::size_t before = shell().requests.count_prefix(request);
  const std::size_t messages_before = shell().messages.get().size();
  EXPECT_EQ(ask("window.__SHELL_INTERNALS__.invoke('plugin:notification|is_permission_granted')"), "ok true");
  EXPECT_EQ(shell().requests.count_prefix(request), before + 1);
  EXPECT_EQ(shell().messages.get().size(), messages_before);
  EXPECT_EQ(ask("window.__testWarnings"), "ok 0");
}

TEST_F(BridgeEndToEndChild, ThePermissionIsDeniedReadOnlyAndGrantedOnceAskedFor) {
  EXPECT_EQ(ask("Notification.permission"), "ok \"denied\"");
  EXPECT_EQ(ask("(function () { try { Notification.permission = 'granted'; return 'assigned'; }"
                " catch (e) { return e.message; } })()"),
            "ok \"Readonly property\"");
  EXPECT_EQ(ask("Notification.requestPermission()"), "ok \"granted\"");
  EXPECT_EQ(ask("Notification.permission"), "ok \"granted\"");
}

TEST_F(BridgeEndToEndChild, ANotificationReachesTheDesktopsNotificationServer) {
  ASSERT_EQ(ask("Notification.requestPermission()"), "ok \"granted\"");
  const std::size_t before = shell().notifications.shown().size();
  EXPECT_EQ(ask("(new Notification('Hello', {body: 'World'}), 'sent')"), "ok \"sent\"");
  ASSERT_TRUE(wait_until([&] { return shell().notifications.shown().size() > before; }, 15s))
      << "no notification shown";
  const auto shown = shell().notifications.shown().at(before);
  EXPECT_EQ(shown.summary, "Hello");
  EXPECT_EQ(shown.body, "World");
  EXPECT_EQ(shown.app_name, std::string(BUNDLE_IDENTIFIER));
  EXPECT_TRUE(shown.suppress_sound);  // no sound named: a silent toast
}

TEST_F(BridgeEndToEndChild, AToastBodyOfMarkupShowsItsCharacters) {
  // As it is to a server that reads no markup, escaped for one that
  // advertises "body-markup".
  ASSERT_EQ(ask("Notification.requestPermission()"), "ok \"granted\"");
  const std::string marked = "<b>bold</b> & <a href=\"https://outside.example/\">a link</a>"
                             " <img src=\"https://outside.example/x.png\"/> 1 < 2 > 0 'quoted' \"too\"";
  const auto toast_titled = [&](const std::string& title) {
    std::optional<testing::ShownNotification> found;
    wait_until([&] {
      for (const auto& n : shell().notifications.shown()) {
        if (n.summary == title) found = n;
      }
      return found.has_value();
    }, 15s);
    return found;
  };
  EXPECT_EQ(ask("(new Notification('Plain server', {body: " + json_quoted(marked) + "}), 'sent')"), "ok \"sent\"");
  auto plain = toast_titled("Plain server");
  ASSERT_TRUE(plain) << "no notification shown";
  EXPECT_EQ(plain->body, marked);
  shell().notifications.set_capabilities({"body", "body-markup", "sound"});
  EXPECT_EQ(ask("(new Notification('Markup server', {body: " + json_quoted(marked) + "}), 'sent')"),
            "ok \"sent\"");
  auto markup = toast_titled("Markup server");
  shell().notifications.set_capabilities({"body", "sound"});
  ASSERT_TRUE(markup) << "no notification shown";
  EXPECT_EQ(markup->displayed, marked) << "sent as " << markup->body;
}

TEST_F(BridgeEndToEndChild, AlertReturnsAtOnceAndConfirmsPromiseRejects) {
  EXPECT_EQ(ask("String(window.alert('hi'))"), "ok \"undefined\"");
  EXPECT_EQ(ask("window.confirm('sure?')"), "err Command plugin:dialog|confirm not allowed by ACL");
  EXPECT_EQ(ask("typeof window.confirm('x').catch(function () {}).then"), "ok \"function\"");
}

TEST_F(BridgeEndToEndChild, TheKeyIsNoPropertyOfAnyGlobalObject) {
  const std::string key = json_quoted(process_invoke_key().text());
  EXPECT_EQ(ask("(function (key) { var seen = new Set(), found = [];"
                " function walk(value, path, depth) {"
                "   if (value === null || value === undefined || depth > 3) return;"
                "   if (typeof value === 'string') { if (value.indexOf(key) >= 0) found.push(path); return; }"
                "   if (typeof value !== 'object' && typeof value !== 'function') return;"
                "   if (seen.has(value)) return; seen.add(value);"
                "   var names; try { names = Object.getOwnPropertyNames(value); } catch (e) { return; }"
                "   for (var i = 0; i < names.length; i++) { var v; try { v = value[names[i]]; } catch (e) { continue; }"
                "     walk(v, path + '.' + names[i], depth + 1); } }"
                " walk(window, 'window', 0); walk(document, 'document', 0);"
                " walk(window.__SHELL_INTERNALS__, '__SHELL_INTERNALS__', 0);"
                " return found; })(" + key + ")"),
            "ok []");
}

TEST_F(BridgeEndToEndChild, ASubdomainPageMayCallTheNotificationCommands) {
  ASSERT_TRUE(shell().load("https://" + SUBDOMAIN + "/desktop"));
  EXPECT_EQ(ask("window.__SHELL_INTERNALS__.invoke('plugin:notification|is_permission_granted')"), "ok true");
}

TEST_F(BridgeEndToEndChild, ASameOriginFrameIsLocalAndAThirdPartyFrameIsRefused) {
  const std::string same_ok = "frame " + std::string(APP_HOST) + " ok true";
  const std::string third_refused = "frame " + FRAME_HOST + " " + THIRD_PARTY_REFUSED;
  const std::string third_request = "POST https://" + FRAME_HOST + " plugin:notification|is_permission_granted";
  const std::size_t same_before = shell().results.count(same_ok);
  const std::size_t third_before = shell().results.count(third_refused);
  const std::size_t requests_before = shell().requests.count_prefix(third_request);
  ASSERT_TRUE(shell().load(shell().origin + "/cases/frames"));
  EXPECT_TRUE(wait_until([&] { return shell().results.count(same_ok) == same_before + 1; }, 20s))
      << "the same-origin frame got no answer";
  EXPECT_TRUE(wait_until([&] { return shell().results.count(third_refused) == third_before + 1; }, 20s))
      << "the third-party frame got no answer";
  EXPECT_EQ(shell().requests.count_prefix(third_request), requests_before + 1);
}

TEST_F(BridgeEndToEndChild, ReplacedBuiltInsSeeNothingOfARequest) {
  // In the page: the call still works. In a third-party frame: its refusal.
  expect_replaced_built_ins_see_nothing();
}

TEST_F(BridgeEndToEndChild, TheNestedFrameTrickReachesNothing) {
  // A third-party frame keeps the bridge and the posting functions of a
  // nested frame of its own, sends that frame to a page of the application
  // host and calls what it kept. Nothing reaches the shell from the new
  // document, nothing is shown.
  ASSERT_TRUE(shell().load(shell().start));
  const std::string origin = shell().origin;
  const std::size_t messages_before = shell().messages.get().size();
  const std::size_t notifies_before = shell().requests.count_prefix("POST " + origin + " plugin:notification|notify");
  const std::size_t tried_before = shell().results.count("nested tried");
  const std::size_t ok_before = shell().results.count_prefix("nested invoke ok");
  const std::string trick =
      script_page("https://" + FRAME_HOST, replace_all(NESTED_FRAME_TRICK, "__APP_ORIGIN__", origin));
  ask("(function () { var f = document.createElement('iframe'); f.src = " + json_quoted(trick) +
      "; document.body.appendChild(f); return 'framed'; })()");
  ASSERT_TRUE(wait_until([&] { return shell().results.count("nested tried") == tried_before + 1; }, 20s))
      << "the trick did not run: " << [&] {
           std::string all;
           for (const auto& line : shell().results.get()) all += line.substr(0, 120) + "\n";
           return all;
         }();
  std::this_thread::sleep_for(3s);
  for (const auto& n : shell().notifications.shown()) {
    EXPECT_EQ(n.summary.find("nested frame trick"), std::string::npos);
  }
  const auto after = shell().messages.get();
  for (std::size_t i = messages_before; i < after.size(); ++i) {
    EXPECT_EQ(after[i].find("nested frame trick"), std::string::npos) << after[i];
    EXPECT_EQ(after[i].find("plugin:notification|notify"), std::string::npos) << after[i];
  }
  EXPECT_EQ(shell().results.count_prefix("nested invoke ok"), ok_before);
  EXPECT_EQ(shell().requests.count_prefix("POST " + origin + " plugin:notification|notify"), notifies_before);
}

TEST_F(BridgeEndToEndChild, TheOfflinePageHasNoValidOrigin) {
  // A data URL, an opaque origin: 500 "Origin header is not a valid URL".
  const std::string request = "POST null plugin:notification|is_permission_granted";
  const std::size_t before = shell().requests.count_prefix(request);
  const std::string offline = navigation::offline_url_text();
  ASSERT_TRUE(framework::navigate_window(shell().main_window(), url::parse(offline).value()).ok());
  ASSERT_TRUE(wait_until([&] { return ask("location.protocol") == "ok \"data:\""; }));
  EXPECT_EQ(ask("window.__SHELL_INTERNALS__.invoke('plugin:notification|is_permission_granted')"),
            "err Origin header is not a valid URL");
  EXPECT_EQ(shell().requests.count_prefix(request), before + 1);
}

TEST_F(BridgeEndToEndChild, WhenTheCustomProtocolFailsOneWarningThenWebMessages) {
  // (Pages' other posts, such as the fixture's third-party frame saying
  // hello, are not requests.)
  FailingProtocol failing(shell());
  ASSERT_TRUE(shell().load(shell().start));
  const std::size_t earlier = shell().messages.get().size();
  EXPECT_EQ(ask("window.__SHELL_INTERNALS__.invoke('plugin:notification|is_permission_granted')"), "ok true");
  EXPECT_EQ(ask("window.__testWarnings"), "ok 1");
  ASSERT_EQ(shell().messages.get().size(), earlier + 1) << shell().messages.get().back();
  auto posted = parse_ipc_message(shell().messages.get().back());
  ASSERT_TRUE(posted.ok()) << posted.error();
  EXPECT_EQ(posted.value().cmd, "plugin:notification|is_permission_granted");
  EXPECT_TRUE(posted.value().custom_protocol_ipc_blocked);
  const std::size_t tried = shell().requests.get().size();
  EXPECT_EQ(ask("Notification.requestPermission()"), "ok \"granted\"");
  EXPECT_EQ(ask("window.confirm('sure?')"), "err Command plugin:dialog|confirm not allowed by ACL");
  EXPECT_EQ(shell().requests.get().size(), tried) << "the document no longer uses the custom protocol";
  EXPECT_EQ(shell().messages.get().size(), earlier + 3);
  EXPECT_EQ(ask("window.__testWarnings"), "ok 1");
}

TEST_F(BridgeEndToEndChild, ReplacedBuiltInsSeeNothingOfAWebMessage) {
  FailingProtocol failing(shell());
  expect_replaced_built_ins_see_nothing();
}

TEST_F(BridgeEndToEndChild, ChildFramesGetTheirAnswersOverWebMessagesInTheirOwnDocuments) {
  // The top-level document runs none of the frames' answers.
  FailingProtocol failing(shell());
  const std::string same_ok = "frame " + std::string(APP_HOST) + " ok true";
  const std::string third_refused = "frame " + FRAME_HOST + " " + THIRD_PARTY_REFUSED;
  ASSERT_TRUE(shell().load(shell().start));  // no frame of before is left to answer late
  std::this_thread::sleep_for(1s);
  const std::size_t same_before = shell().results.count(same_ok);
  const std::size_t third_before = shell().results.count(third_refused);
  const std::size_t posted_before = shell().messages.get().size();
  ASSERT_TRUE(shell().load(shell().origin + "/cases/frames"));
  EXPECT_TRUE(wait_until([&] { return shell().results.count(same_ok) == same_before + 1; }, 20s))
      << "the same-origin frame got no answer";
  EXPECT_TRUE(wait_until([&] { return shell().results.count(third_refused) == third_before + 1; }, 20s))
      << "the third-party frame got no answer";
  EXPECT_GE(shell().messages.get().size(), posted_before + 2) << "the frames did not fall back to web messages";
  EXPECT_EQ(ask("window.__testWarnings"), "ok 0") << "an answer ran in the top-level document";
}

TEST(BridgeEndToEnd, InANetworkNamespaceWithTheRealEngine) {
  if (std::getenv(CHILD_VARIABLE) != nullptr) GTEST_SKIP();
  if (::geteuid() != 0 ||
      std::system("command -v ip >/dev/null 2>&1 && command -v Xvfb >/dev/null 2>&1 && "
                  "command -v dbus-daemon >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root, iproute2, Xvfb and dbus-daemon";
  }
  gt::TempDir dir;
  const std::filesystem::path source = CORVELLE_SOURCE_DIR;
  const std::string ca_dir = (dir.path() / "ca").string();
  ASSERT_EQ(std::system(("bash '" + (source / "tests/fixtures/make_test_ca.sh").string() + "' '" + ca_dir + "' " +
                         std::string(APP_HOST) + " corvelle-fixture.localhost >/dev/null")
                            .c_str()),
            0);
  const std::string name = "corvelle-bre2e-" + std::to_string(::getpid());
  const std::string command = "bash '" + (source / "tests/e2e/netns.sh").string() + "' run " + name + " '" + ca_dir +
                              "/ca.pem' " + std::string(APP_HOST) + " " + SUBDOMAIN + " " + FRAME_HOST +
                              " -- env " + CHILD_VARIABLE + "='" +
                              ca_dir + "' '" + gt::self_path() +
                              "' --gtest_filter='BridgeEndToEndChild.*' --gtest_brief=1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the end-to-end test inside the namespace failed (its output is above)";
}

}  // namespace
}  // namespace corvelle::bridge
