// The page bridge end to end with the real engine: the gtk layer's WebKit web
// view under Xvfb, the shell's built-in configuration, the bridge and the
// notification service, in a network namespace where the application host
// and a subdomain resolve to loopback and the hosted-application fixture
// serves them over HTTPS with a test authority. Toasts go through libnotify
// to a notification server on a private session bus.
//
// The parent test runs this program again inside the namespace with the
// child test selected.
#include <sys/wait.h>

#include <atomic>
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
#include "framework/app.h"
#include "framework/built_in_context.h"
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
      ASSERT_TRUE(framework::navigate_window(main, url::parse(url).value()).ok());
      // Asked of the document itself: the engine reports the new URL as soon
      // as the navigation starts, while the old document still answers.
      ASSERT_TRUE(wait_until([&] {
        return ask("location.href + ' ' + document.readyState") == "ok \"" + url + " complete\"";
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
