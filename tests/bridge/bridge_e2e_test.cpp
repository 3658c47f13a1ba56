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

class BridgeEndToEndChild : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* ca = std::getenv(CHILD_VARIABLE);
    if (ca == nullptr) GTEST_SKIP() << "runs inside the network namespace only";
    ca_dir_ = ca;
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
    ASSERT_TRUE(gt::ensure_display());
    ASSERT_TRUE(notifications_.start(dir_.path())) << "no session bus or notification server";
    const auto ready = dir_.path() / "ready.json";
    fixture_pid_ = gt::spawn({"python3", (gt::source_dir() / "tests/fixtures/app_server.py").string(), "--app-host",
                              std::string(APP_HOST), "--frame-host", FRAME_HOST, "--cert",
                              (ca_dir_ / "server.pem").string(), "--key", (ca_dir_ / "server.key").string(),
                              "--https-port", "443", "--ready-file", ready.string()},
                             {}, ::open("/dev/null", O_WRONLY));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(ready); }, 20s)) << "the fixture did not start";
  }

  void TearDown() override {
    if (fixture_pid_ > 0) {
      ::kill(fixture_pid_, SIGTERM);
      ::waitpid(fixture_pid_, nullptr, 0);
    }
  }

  gt::TempDir dir_;
  std::filesystem::path ca_dir_;
  pid_t fixture_pid_ = -1;
  testing::NotificationServer notifications_;
};

TEST_F(BridgeEndToEndChild, PagesCallTheShellThroughTheBridge) {
  Lines results;   // "test:" lines the pages post
  Lines requests;  // what reached the custom protocol: "METHOD ORIGIN CMD"
  Lines messages;  // the bridge's web messages (the fallback channel)
  std::atomic<bool> protocol_fails{false};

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
      [&requests, &protocol_fails](const framework::AppContext& app, const std::string& label,
                                   platform::ProtocolRequest request, platform::ProtocolResponder responder) {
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
  builder.set_web_message_hook([&results, &messages](const framework::WebWindow& window, const std::string& source,
                                                     const std::string& text,
                                                     const framework::WebMessageReply& reply) {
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
  ASSERT_TRUE(context_value.ok()) << context_value.error();
  auto built = framework::build_app(std::move(builder), std::move(context_value).value(), platform);
  ASSERT_TRUE(built.ok()) << built.error().text();
  framework::App app = std::move(built).value();
  const framework::AppContext context = app.context();
  const std::string origin = "https://" + std::string(APP_HOST);
  const std::string start = start_page_url_text();

  std::thread driver([&] {
    struct ExitAtEnd {
      const framework::AppContext& context;
      ~ExitAtEnd() { (void)framework::request_app_exit(context, 0); }
    } exit_at_end{context};

    ASSERT_TRUE(wait_until([&] { return framework::find_web_window(context, MAIN_WINDOW_LABEL).has_value(); }));
    const framework::WebWindow main = *framework::find_web_window(context, MAIN_WINDOW_LABEL);
    int asked = 0;
    // Evaluates `expression` in the page (a promise is awaited): "ok <JSON>"
    // or "err <text>".
    const auto ask = [&](const std::string& expression) {
      const std::string id = std::to_string(++asked);
      const std::string prefix = "ask" + id + " ";
      (void)framework::run_web_view_script(
          main, "(function () { var post = window.chrome.webview.postMessage.bind(window.chrome.webview);"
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
    };
    const auto load = [&](const std::string& url) {
      // The old document is marked first: when it has the same URL, it would
      // otherwise answer for the new one until the navigation commits.
      (void)ask("window.__testLeaving = true");
      ASSERT_TRUE(framework::navigate_window(main, url::parse(url).value()).ok());
      // Asked of the document itself: the engine reports the new URL as soon
      // as the navigation starts, while the old document still answers.
      ASSERT_TRUE(wait_until([&] {
        return ask("location.href + ' ' + document.readyState + (window.__testLeaving ? ' old' : '')") ==
               "ok \"" + url + " complete\"";
      })) << url;
    };

    ASSERT_TRUE(wait_until([&] {
      return ask("location.href + ' ' + document.readyState") == "ok \"" + start + " complete\"";
    })) << "the start page did not load";

    // -- A granted command over the custom protocol.
    EXPECT_EQ(ask("window.__SHELL_INTERNALS__.invoke('plugin:notification|is_permission_granted')"), "ok true");
    EXPECT_EQ(requests.count_prefix("POST " + origin + " plugin:notification|is_permission_granted"), 1u);
    EXPECT_TRUE(messages.get().empty());
    EXPECT_EQ(ask("window.__testWarnings"), "ok 0");

    // -- The permission: denied, read-only, granted once asked for.
    EXPECT_EQ(ask("Notification.permission"), "ok \"denied\"");
    EXPECT_EQ(ask("(function () { try { Notification.permission = 'granted'; return 'assigned'; }"
                  " catch (e) { return e.message; } })()"),
              "ok \"Readonly property\"");
    EXPECT_EQ(ask("Notification.requestPermission()"), "ok \"granted\"");
    EXPECT_EQ(ask("Notification.permission"), "ok \"granted\"");

    // -- A notification reaches the desktop's notification server.
    EXPECT_EQ(ask("(new Notification('Hello', {body: 'World'}), 'sent')"), "ok \"sent\"");
    ASSERT_TRUE(wait_until([&] { return !notifications_.shown().empty(); }, 15s)) << "no notification shown";
    const auto shown = notifications_.shown().front();
    EXPECT_EQ(shown.summary, "Hello");
    EXPECT_EQ(shown.body, "World");
    EXPECT_EQ(shown.app_name, std::string(BUNDLE_IDENTIFIER));
    EXPECT_TRUE(shown.suppress_sound);  // no sound named: a silent toast

    // -- A body that holds markup shows its characters: as it is to a server
    //    that reads no markup, escaped for one that advertises "body-markup".
    const std::string marked = "<b>bold</b> & <a href=\"https://outside.example/\">a link</a>"
                               " <img src=\"https://outside.example/x.png\"/> 1 < 2 > 0 'quoted' \"too\"";
    const auto toast_titled = [&](const std::string& title) {
      std::optional<testing::ShownNotification> found;
      wait_until([&] {
        for (const auto& n : notifications_.shown()) {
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
    notifications_.set_capabilities({"body", "body-markup", "sound"});
    EXPECT_EQ(ask("(new Notification('Markup server', {body: " + json_quoted(marked) + "}), 'sent')"),
              "ok \"sent\"");
    auto markup = toast_titled("Markup server");
    ASSERT_TRUE(markup) << "no notification shown";
    EXPECT_EQ(markup->displayed, marked) << "sent as " << markup->body;
    notifications_.set_capabilities({"body", "sound"});

    // -- Dialogs: alert returns at once; confirm's promise rejects.
    EXPECT_EQ(ask("String(window.alert('hi'))"), "ok \"undefined\"");
    EXPECT_EQ(ask("window.confirm('sure?')"), "err Command plugin:dialog|confirm not allowed by ACL");
    EXPECT_EQ(ask("typeof window.confirm('x').catch(function () {}).then"), "ok \"function\"");

    // -- The key is not a property of any global object.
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

    // -- A subdomain page may call the notification commands.
    load("https://" + SUBDOMAIN + "/desktop");
    EXPECT_EQ(ask("window.__SHELL_INTERNALS__.invoke('plugin:notification|is_permission_granted')"), "ok true");

    // -- Frames: the same-origin one is local, the third-party one is refused.
    load(origin + "/cases/frames");
    ASSERT_TRUE(wait_until([&] { return results.count_prefix("frame ") >= 2; }, 20s));
    const auto lines = results.get();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "frame " + std::string(APP_HOST) + " ok true"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "frame " + FRAME_HOST +
                            " err Command plugin:notification|is_permission_granted not allowed by ACL"),
              lines.end());
    EXPECT_EQ(requests.count_prefix("POST https://" + FRAME_HOST + " plugin:notification|is_permission_granted"), 1u);

    // -- A page that replaced the built-ins before it calls invoke: no
    //    replacement sees the key or the message, and the call still works.
    const std::string raw_key = process_invoke_key().text();
    const auto hostile_in_page = [&] {
      return ask(std::string("(function () {") + HOSTILE_BUILT_INS + "; return " + HOSTILE_CALL +
                 ".then(function (outcome) { return outcome + ' ' + window.__hostile.report(); }); })()");
    };
    load(start);
    {
      const std::string answer = hostile_in_page();
      EXPECT_EQ(answer.rfind("ok \"ok true calls=", 0), 0u) << answer.substr(0, 200);
      EXPECT_TRUE(holds_nothing_of_a_request(answer, raw_key));
    }
    // A third-party frame that does the same gets its refusal, and sees
    // nothing either.
    const std::string hostile_frame =
        script_page("https://" + FRAME_HOST,
                    std::string(HOSTILE_BUILT_INS) + HOSTILE_CALL +
                        ".then(function (outcome) { window.chrome.webview.postMessage('test:hostile-frame ' +"
                        " outcome + ' ' + window.__hostile.report()); });");
    const auto hostile_in_frame = [&](std::size_t reports) {
      ask("(function () { var f = document.createElement('iframe'); f.src = " + json_quoted(hostile_frame) +
          "; document.body.appendChild(f); return 'framed'; })()");
      std::string report;
      wait_until([&] {
        if (results.count_prefix("hostile-frame ") < reports) return false;
        for (const auto& line : results.get()) {
          if (line.rfind("hostile-frame ", 0) == 0) report = line;
        }
        return true;
      }, 20s);
      return report;
    };
    {
      const std::string report = hostile_in_frame(1);
      EXPECT_EQ(report.rfind("hostile-frame err Command plugin:notification|is_permission_granted not allowed by ACL "
                             "calls=", 0),
                0u)
          << report.substr(0, 200);
      EXPECT_TRUE(holds_nothing_of_a_request(report, raw_key));
    }

    // -- The nested-frame trick: a third-party frame keeps the bridge and
    //    the posting functions of a nested frame of its own, sends that
    //    frame to a page of the application host and calls what it kept.
    //    Nothing reaches the shell from the new document, nothing is shown.
    load(start);
    {
      const std::size_t messages_before = messages.get().size();
      const std::size_t notifies_before = requests.count_prefix("POST " + origin + " plugin:notification|notify");
      const std::string trick =
          script_page("https://" + FRAME_HOST, replace_all(NESTED_FRAME_TRICK, "__APP_ORIGIN__", origin));
      ask("(function () { var f = document.createElement('iframe'); f.src = " + json_quoted(trick) +
          "; document.body.appendChild(f); return 'framed'; })()");
      ASSERT_TRUE(wait_until([&] { return results.count("nested tried") == 1; }, 20s))
          << "the trick did not run: " << [&] {
               std::string all;
               for (const auto& line : results.get()) all += line.substr(0, 120) + "\n";
               return all;
             }();
      std::this_thread::sleep_for(3s);
      for (const auto& n : notifications_.shown()) EXPECT_EQ(n.summary.find("nested frame trick"), std::string::npos);
      const auto after = messages.get();
      for (std::size_t i = messages_before; i < after.size(); ++i) {
        EXPECT_EQ(after[i].find("nested frame trick"), std::string::npos) << after[i];
        EXPECT_EQ(after[i].find("plugin:notification|notify"), std::string::npos) << after[i];
      }
      EXPECT_EQ(results.count_prefix("nested invoke ok"), 0u);
      EXPECT_EQ(requests.count_prefix("POST " + origin + " plugin:notification|notify"), notifies_before);
    }

    // -- The offline page (a data URL, an opaque origin): 500 "Origin header
    //    is not a valid URL".
    const std::string offline = navigation::offline_url_text();
    ASSERT_TRUE(framework::navigate_window(main, url::parse(offline).value()).ok());
    ASSERT_TRUE(wait_until([&] { return ask("location.protocol") == "ok \"data:\""; }));
    EXPECT_EQ(ask("window.__SHELL_INTERNALS__.invoke('plugin:notification|is_permission_granted')"),
              "err Origin header is not a valid URL");
    EXPECT_EQ(requests.count_prefix("POST null plugin:notification|is_permission_granted"), 1u);

    // -- The custom protocol fails: one warning, then web messages.
    // (Pages' other posts, such as the fixture's third-party frame saying
    // hello, are not requests.)
    const std::size_t earlier = messages.get().size();
    protocol_fails = true;
    load(start);
    EXPECT_EQ(ask("window.__SHELL_INTERNALS__.invoke('plugin:notification|is_permission_granted')"), "ok true");
    EXPECT_EQ(ask("window.__testWarnings"), "ok 1");
    ASSERT_EQ(messages.get().size(), earlier + 1) << messages.get().back();
    auto posted = parse_ipc_message(messages.get().back());
    ASSERT_TRUE(posted.ok()) << posted.error();
    EXPECT_EQ(posted.value().cmd, "plugin:notification|is_permission_granted");
    EXPECT_TRUE(posted.value().custom_protocol_ipc_blocked);
    const std::size_t tried = requests.get().size();
    EXPECT_EQ(ask("Notification.requestPermission()"), "ok \"granted\"");
    EXPECT_EQ(ask("window.confirm('sure?')"), "err Command plugin:dialog|confirm not allowed by ACL");
    EXPECT_EQ(requests.get().size(), tried) << "the document no longer uses the custom protocol";
    EXPECT_EQ(messages.get().size(), earlier + 3);
    EXPECT_EQ(ask("window.__testWarnings"), "ok 1");

    // -- A page that replaced the built-ins, over web messages.
    load(start);
    {
      const std::string answer = hostile_in_page();
      EXPECT_EQ(answer.rfind("ok \"ok true calls=", 0), 0u) << answer.substr(0, 200);
      EXPECT_TRUE(holds_nothing_of_a_request(answer, raw_key));
      const std::string report = hostile_in_frame(2);
      EXPECT_EQ(report.rfind("hostile-frame err Command plugin:notification|is_permission_granted not allowed by ACL "
                             "calls=", 0),
                0u)
          << report.substr(0, 200);
      EXPECT_TRUE(holds_nothing_of_a_request(report, raw_key));
    }

    // -- Child frames whose custom protocol fails get their answers over
    //    web messages in their own documents; the top-level document runs
    //    none of them.
    const std::string same_ok = "frame " + std::string(APP_HOST) + " ok true";
    const std::string third_refused =
        "frame " + FRAME_HOST + " err Command plugin:notification|is_permission_granted not allowed by ACL";
    load(start);  // no frame of before is left to answer late
    std::this_thread::sleep_for(1s);
    const std::size_t same_before = results.count(same_ok);
    const std::size_t third_before = results.count(third_refused);
    const std::size_t posted_before = messages.get().size();
    load(origin + "/cases/frames");
    EXPECT_TRUE(wait_until([&] { return results.count(same_ok) == same_before + 1; }, 20s))
        << "the same-origin frame got no answer";
    EXPECT_TRUE(wait_until([&] { return results.count(third_refused) == third_before + 1; }, 20s))
        << "the third-party frame got no answer";
    EXPECT_GE(messages.get().size(), posted_before + 2) << "the frames did not fall back to web messages";
    EXPECT_EQ(ask("window.__testWarnings"), "ok 0") << "an answer ran in the top-level document";
    protocol_fails = false;
  });

  (void)app.run_return({});
  driver.join();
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
