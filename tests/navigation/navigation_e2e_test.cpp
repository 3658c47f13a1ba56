// End to end with the real engine: the main window with the navigation,
// new-window and page-load hooks on the gtk layer under Xvfb, in a network
// namespace where the application host resolves to loopback and the
// hosted-application fixture serves it over HTTPS with a test authority.
// Outside URLs go to a recording default handler registered for the run.
// Hostile pages then try every way past the navigation hook: plain-http
// links, location changes, forms and redirects to outside sites, the
// bridge's custom-protocol URL and unknown schemes at the top level, and
// pages of the shell's local host served by a local listener.
//
// The parent test runs this program again inside the namespace with the
// child test selected.
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../platform/gtk_test_support.h"
#include "config/built_in_context.h"
#include "framework/app.h"
#include "navigation/navigation_hooks.h"
#include "navigation/page_load.h"
#include "navigation/reachability_probe.h"
#include "navigation/url_policy.h"
#include "platform/gtk/gtk_platform.h"
#include "support/trace.h"
#include "support/url.h"

namespace corvelle::navigation {
namespace {

using namespace std::chrono_literals;
namespace gt = platform::gtk::testing;

constexpr const char* CHILD_VARIABLE = "CORVELLE_NAV_E2E_CA_DIR";
const std::string OUTSIDE_HOST = "outside.corvelle-fixture.localhost";
// An outside site that is not potentially trustworthy (no "localhost" name),
// reached over plain HTTP: the engine marks none of its requests as documents.
const std::string PLAIN_OUTSIDE_HOST = "elsewhere.test";

using gt::Lines;
using gt::wait_until;

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A default handler for the five schemes that records each URL it is given.
void register_recording_handler(const std::filesystem::path& home,
                                const std::filesystem::path& record) {
  const auto data = home / "data";
  const auto config = home / "config";
  std::filesystem::create_directories(data / "applications");
  std::filesystem::create_directories(config);
  const auto script = home / "record-launch.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::string types[] = {"http", "https", "mailto", "tel", "sms"};
  {
    std::ofstream desktop(data / "applications" / "corvelle-test-handler.desktop");
    desktop << "[Desktop Entry]\nType=Application\nName=Recording handler\nNoDisplay=true\nExec="
            << script.string() << " %u\nMimeType=";
    for (const auto& t : types) desktop << "x-scheme-handler/" << t << ";";
    desktop << "\n";
  }
  std::ofstream list(config / "mimeapps.list");
  list << "[Default Applications]\n";
  for (const auto& t : types)
    list << "x-scheme-handler/" << t << "=corvelle-test-handler.desktop\n";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
}

class NavigationEndToEndChild : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* ca = std::getenv(CHILD_VARIABLE);
    if (ca == nullptr) GTEST_SKIP() << "runs inside the network namespace only";
    ca_dir_ = ca;
    register_recording_handler(dir_.path() / "home", launches_file_);
    const auto runtime = dir_.path() / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ASSERT_TRUE(gt::ensure_display());
  }

  void TearDown() override {
    for (pid_t pid : {fixture_pid_, listener_pid_}) {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }

  void start_fixture(const std::string& outside_host = OUTSIDE_HOST,
                     std::vector<std::string> extra = {}) {
    const auto ready = dir_.path() / "ready.json";
    std::vector<std::string> command = {
        "python3", (gt::source_dir() / "tests/fixtures/app_server.py").string(), "--app-host",
        std::string(APP_HOST), "--outside-host", outside_host, "--cert",
        (ca_dir_ / "server.pem").string(), "--key", (ca_dir_ / "server.key").string(),
        "--https-port", "443", "--log", log_file_.string(), "--ready-file", ready.string()};
    command.insert(command.end(), extra.begin(), extra.end());
    fixture_pid_ = gt::spawn(command, {}, ::open("/dev/null", O_WRONLY));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(ready); }, 20s))
        << "the fixture did not start";
  }

  // A local process of its own on a free loopback port that answers any host
  // name (the fixture again, plain HTTP only, with its own request log).
  // Answers the port.
  int start_local_listener() {
    const auto ready = dir_.path() / "listener-ready.json";
    listener_pid_ = gt::spawn(
        {"python3", (gt::source_dir() / "tests/fixtures/app_server.py").string(), "--app-host",
         std::string(APP_HOST), "--bind", "127.0.0.1", "--http-port", "0", "--log",
         listener_log_.string(), "--ready-file", ready.string()},
        {}, ::open("/dev/null", O_WRONLY));
    if (!wait_until([&] { return std::filesystem::exists(ready); }, 20s)) return 0;
    std::ifstream in(ready);
    auto ports = nlohmann::json::parse(in, nullptr, false);
    return ports.is_object() && ports.contains("http_port") ? ports["http_port"].get<int>() : 0;
  }

  // The shell's main window with the navigation, new-window and page-load
  // hooks on the real layer, as the setup hook attaches them (plus `adjust`
  // on the builder); `scenario` runs on a thread of its own while the event
  // loop runs, and the loop ends when it returns.
  void run_shell(const std::function<void(framework::AppBuilder&)>& adjust,
                 const std::function<void(const framework::AppContext&)>& scenario) {
    platform::gtk::GtkPlatformSettings settings;
    settings.arguments = {"test_navigation"};
    settings.registry_file = dir_.path() / "registry.json";
    settings.instance_folder = dir_.path() / "instance";
    settings.web_extension_folder = gt::binary_dir() / "lib/corvelle/web-extensions";
    std::shared_ptr<platform::Platform> platform = platform::gtk::create_gtk_platform(settings);

    set_trace_sink([this](std::string_view line) { traces_.add(std::string(line)); });
    const std::string profile = (dir_.path() / "profile").string();
    framework::AppBuilder builder = framework::AppBuilder::with_defaults();
    builder.set_web_message_hook([this](const framework::WebWindow&, const std::string&,
                                        const std::string& text) { messages_.add(text); });
    if (adjust) adjust(builder);
    builder.set_setup_hook(
        [profile](const framework::AppContext& app) -> framework::FrameworkResult<void> {
          framework::WebWindowBuilder window;
          window.label = std::string(MAIN_WINDOW_LABEL);
          window.window.title = "Corvelle";
          window.window.inner_size = {1024, 640};
          window.web_view.start_url = start_url_text();
          window.web_view.user_data_folder = profile;
          window.set_navigation_hook([app](const framework::NavigationRequest& request) {
            return handle_navigation_request(app, request);
          });
          window.set_new_window_hook([app](framework::NewWindowRequest request) {
            return handle_new_window_request(app, std::move(request));
          });
          window.set_page_load_hook(handle_page_load);
          auto built = framework::build_web_window(app, std::move(window));
          if (built.has_error()) return make_error(built.error());
          return Ok{};
        });
    auto built = framework::build_app_with_settings(std::move(builder), {}, nullptr, platform);
    ASSERT_TRUE(built.ok()) << built.error().text();
    framework::App app = std::move(built).value();
    const framework::AppContext context = app.context();

    std::thread driver([&] {
      // Whatever happens, the loop is then asked to end.
      struct ExitAtEnd {
        const framework::AppContext& context;
        ~ExitAtEnd() { (void)framework::request_app_exit(context, 0); }
      } exit_at_end{context};
      ASSERT_TRUE(wait_until(
          [&] { return framework::find_web_window(context, MAIN_WINDOW_LABEL).has_value(); }));
      scenario(context);
    });

    (void)app.run_return({});
    driver.join();
    set_trace_sink({});
    // Let the last probe end before the process does.
    EXPECT_TRUE(wait_until([] { return !probe_in_flight.load(); }, 20s));
  }

  // The main window's current URL.
  static std::string current_url(const framework::WebWindow& main) {
    auto current = framework::current_web_view_url(main);
    return current.ok() ? current.value() : std::string("(none)");
  }

  // The value of `expression` in the main window's page, as text.
  std::string ask(const framework::WebWindow& main, const std::string& expression) {
    const std::size_t before = messages_.get().size();
    (void)framework::run_web_view_script(
        main, "window.chrome.webview.postMessage(String(" + expression + "));");
    if (!wait_until([&] { return messages_.get().size() > before; }, 10s))
      return std::string("(no answer)");
    return messages_.get().back();
  }

  // Paths the fixture was asked for on `host`, in order.
  std::vector<std::string> requested(const std::string& host) const {
    std::vector<std::string> out;
    for (const auto& line : read_lines(log_file_)) {
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_discarded() && entry["host"] == host)
        out.push_back(entry["path"].get<std::string>());
    }
    return out;
  }
  std::vector<std::string> launches() const { return read_lines(launches_file_); }
  // Every request the local listener was sent, as "HOST PATH".
  std::vector<std::string> listener_requests() const {
    std::vector<std::string> out;
    for (const auto& line : read_lines(listener_log_)) {
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_discarded())
        out.push_back(entry["host"].get<std::string>() + " " + entry["path"].get<std::string>());
    }
    return out;
  }

  gt::TempDir dir_;
  std::filesystem::path ca_dir_;
  std::filesystem::path launches_file_ = dir_.path() / "launches.txt";
  std::filesystem::path log_file_ = dir_.path() / "requests.jsonl";
  std::filesystem::path listener_log_ = dir_.path() / "listener-requests.jsonl";
  pid_t fixture_pid_ = -1;
  pid_t listener_pid_ = -1;
  Lines traces_;
  Lines messages_;
};

TEST_F(NavigationEndToEndChild, OfflinePageTryAgainAndTheLinksOfTheApplication) {
  const std::string unreachable_line = "probe " + std::string(APP_HOST) + ":443 -> UNREACHABLE";
  const std::string reachable_line = "probe " + std::string(APP_HOST) + ":443 -> reachable";
  const std::string root = std::string(ORIGIN) + "/";
  const std::string start = start_url_text();

  run_shell({}, [&](const framework::AppContext& context) {
    const framework::WebWindow main = *framework::find_web_window(context, MAIN_WINDOW_LABEL);
    const auto url = [&] { return current_url(main); };
    const auto ask = [&](const std::string& expression) { return this->ask(main, expression); };
    const auto click = [&](const std::string& id) {
      ASSERT_TRUE(
          framework::run_web_view_script(main, "document.getElementById('" + id + "').click();")
              .ok());
    };
    const auto toplevels = [&] {
      int count = 0;
      (void)framework::run_on_event_loop(context, [&count] {
        GList* list = gtk_window_list_toplevels();
        count = static_cast<int>(g_list_length(list));
        g_list_free(list);
      });
      return count;
    };

    // -- The host is unreachable: the start page's probe brings up the
    //    offline page.
    ASSERT_TRUE(wait_until([&] { return url().starts_with(OFFLINE_URL_PREFIX); })) << url();
    EXPECT_EQ(traces_.count(unreachable_line), 1u);
    ASSERT_TRUE(wait_until([&] { return ask("document.title") == "Corvelle is offline"; }));
    // The shell's own navigation to it was asked about once, not again when
    // its load began.
    EXPECT_EQ(traces_.count("navigation request: " + offline_url_text()), 1u);

    // "Try again" disables the button, says "Trying…" and sends the view to
    // the origin, whose navigation starts the next probe, which brings the
    // offline page back.
    const std::size_t offline_loads = traces_.count("navigation request: " + offline_url_text());
    EXPECT_EQ(ask("(retry.click(), retry.disabled + ' ' + retry.textContent)"),
              "true Trying\xE2\x80\xA6");
    ASSERT_TRUE(wait_until([&] { return traces_.count(unreachable_line) == 2; }));
    EXPECT_EQ(traces_.count("navigation request: " + root), 1u);
    ASSERT_TRUE(wait_until(
        [&] { return traces_.count("navigation request: " + offline_url_text()) > offline_loads; }));
    ASSERT_TRUE(wait_until(
        [&] { return ask("retry.disabled + ' ' + retry.textContent") == "false Try again"; }, 10s));

    // -- The host answers again: "Try again" loads the origin's root, which
    //    the page-load hook sends on to the start page.
    start_fixture();
    click("retry");
    ASSERT_TRUE(wait_until([&] { return requested(std::string(APP_HOST)).size() >= 2; }));
    EXPECT_EQ(requested(std::string(APP_HOST)), (std::vector<std::string>{"/", "/desktop"}));
    EXPECT_EQ(url(), start);
    EXPECT_GE(traces_.count(reachable_line), 1u);
    ASSERT_TRUE(
        wait_until([&] { return ask("document.getElementById('desktop') !== null") == "true"; }));
    const int windows = toplevels();

    // -- A link to another site goes to the default handler; the page stays.
    click("outside");
    const std::string article = "https://" + OUTSIDE_HOST + "/article";
    ASSERT_TRUE(wait_until([&] { return launches() == std::vector<std::string>{article}; }))
        << launches().size();
    EXPECT_TRUE(wait_until([&] { return url() == start; }, 5s)) << url();
    EXPECT_EQ(ask("location.pathname"), "/desktop");
    EXPECT_TRUE(requested(OUTSIDE_HOST).empty());

    // -- A mailto link likewise.
    click("mailto");
    ASSERT_TRUE(wait_until([&] { return launches().size() == 2; }));
    EXPECT_EQ(launches().back(), "mailto:someone@example.com");
    EXPECT_TRUE(wait_until([&] { return url() == start; }, 5s)) << url();

    // -- Deep links and file links inside the page do nothing at all.
    click("deeplink");
    click("file");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(launches().size(), 2u);
    EXPECT_TRUE(wait_until([&] { return url() == start; }, 5s)) << url();
    EXPECT_EQ(ask("location.pathname"), "/desktop");

    // -- A target=_blank link of the application loads in the main window;
    //    no second window opens.
    click("blank");
    ASSERT_TRUE(wait_until([&] { return url() == std::string(ORIGIN) + "/cases/42"; })) << url();
    ASSERT_TRUE(
        wait_until([&] { return ask("document.getElementById('case') !== null") == "true"; }));
    EXPECT_EQ(framework::window_labels(context),
              std::vector<std::string>{std::string(MAIN_WINDOW_LABEL)});
    EXPECT_EQ(toplevels(), windows);

    // -- A marketing page of the host goes to the start page.
    ASSERT_TRUE(framework::navigate_window(main, url::parse(start).value()).ok());
    ASSERT_TRUE(wait_until([&] {
      return url() == start && ask("document.getElementById('desktop') !== null") == "true";
    }));
    click("pricing");
    // The fixture sees the marketing page and then the start page.
    ASSERT_TRUE(wait_until([&] {
      auto paths = requested(std::string(APP_HOST));
      return paths.size() >= 2 && paths[paths.size() - 2] == "/pricing" &&
             paths.back() == "/desktop";
    })) << requested(std::string(APP_HOST)).back();
    ASSERT_TRUE(
        wait_until([&] { return ask("document.getElementById('desktop') !== null") == "true"; }));
    EXPECT_EQ(url(), start);
    EXPECT_EQ(launches().size(), 2u);
  });
}

TEST_F(NavigationEndToEndChild, HostilePagesFindNoWayPastTheNavigationHook) {
  start_fixture(PLAIN_OUTSIDE_HOST, {"--http-port", "80"});
  const int listener_port = start_local_listener();
  ASSERT_GT(listener_port, 0) << "the local listener did not start";
  Lines protocol_requests;  // what reached the bridge's custom protocol
  const std::string start = start_url_text();
  const std::string probe_prefix = "probe " + std::string(APP_HOST) + ":443 -> ";

  run_shell(
      [&](framework::AppBuilder& builder) {
        builder.register_custom_protocol(
            "ipc", [&protocol_requests](const framework::AppContext&, const std::string&,
                                        platform::ProtocolRequest request,
                                        platform::ProtocolResponder respond) {
              protocol_requests.add(request.method + " " + request.url);
              platform::ProtocolResponse page;
              page.headers = {{"Content-Type", "text/html"}};
              const std::string body = "<p id=ipc>a page of the bridge's protocol</p>";
              page.body.assign(body.begin(), body.end());
              respond(std::move(page));
            });
      },
      [&](const framework::AppContext& context) {
        const framework::WebWindow main = *framework::find_web_window(context, MAIN_WINDOW_LABEL);
        const auto url = [&] { return current_url(main); };
        const auto ask = [&](const std::string& expression) { return this->ask(main, expression); };
        const auto run = [&](const std::string& script) {
          ASSERT_TRUE(framework::run_web_view_script(main, script).ok());
        };
        const auto on_start_page = [&] {
          return wait_until([&] { return url() == start && ask("location.pathname") == "/desktop"; });
        };
        // After a check of the page: back to the start page for the next one
        // in any case.
        const auto back_to_start = [&] {
          if (url() == start) return;
          ASSERT_TRUE(framework::navigate_window(main, url::parse(start).value()).ok());
          ASSERT_TRUE(on_start_page()) << url();
        };
        ASSERT_TRUE(on_start_page()) << url();

        // -- Outside sites over plain HTTP, by every cause a page has: each is
        //    handed to the default handler by the navigation hook and never
        //    requested by the web view; the page stays.
        struct Attack {
          const char* what;
          std::string script;
          std::string outside_url;
        };
        const std::string outside = "http://" + PLAIN_OUTSIDE_HOST;
        const std::string plain_redirect = "http://" + std::string(APP_HOST) + "/__redirect?to=";
        const Attack attacks[] = {
            {"a link", "var a = document.createElement('a'); a.href = '" + outside +
                           "/link'; document.body.appendChild(a); a.click();",
             outside + "/link"},
            {"location.href", "location.href = '" + outside + "/location';", outside + "/location"},
            {"a form", "var f = document.createElement('form'); f.method = 'post'; f.action = '" +
                           outside + "/form'; document.body.appendChild(f); f.submit();",
             outside + "/form"},
            {"a redirect of an app-host path",
             "location.href = '/__redirect?to=' + encodeURIComponent('" + outside + "/redirected');",
             outside + "/redirected"},
            {"a chain of plain-http redirects",
             "location.href = '" + plain_redirect + "' + encodeURIComponent('" + plain_redirect +
                 "' + encodeURIComponent('" + outside + "/chained'));",
             outside + "/chained"},
            {"a link with a fragment", "location.assign('" + outside + "/fragment#part');",
             outside + "/fragment#part"},
        };
        for (const Attack& attack : attacks) {
          SCOPED_TRACE(attack.what);
          const std::size_t launched = launches().size();
          run(attack.script);
          ASSERT_TRUE(wait_until([&] { return launches().size() > launched; })) << url();
          EXPECT_EQ(launches().back(), attack.outside_url);
          EXPECT_EQ(traces_.count("navigation request: " + attack.outside_url), 1u);
          EXPECT_TRUE(on_start_page()) << url();
          back_to_start();
        }
        // The redirect was the app host's own answer.
        const auto app_paths = requested(std::string(APP_HOST));
        EXPECT_NE(std::find(app_paths.begin(), app_paths.end(),
                            "/__redirect?to=http%3A%2F%2F" + PLAIN_OUTSIDE_HOST + "%2Fredirected"),
                  app_paths.end());

        // -- The bridge's custom-protocol URL and an unknown scheme at the top
        //    level: asked, refused, nothing sent, nothing opened.
        const std::string ipc_url = "ipc://localhost/plugin%3Anotification%7Cnotify";
        const std::string unknown_url = "cv-unknown-scheme://host/path";
        const std::size_t launched = launches().size();
        for (const std::string& target : {unknown_url, ipc_url}) {
          SCOPED_TRACE(target);
          run("location.href = '" + target + "';");
          EXPECT_TRUE(wait_until([&] { return traces_.count("navigation request: " + target) >= 1; }));
          std::this_thread::sleep_for(500ms);
          EXPECT_EQ(traces_.count("navigation request: " + target), 1u);
          EXPECT_TRUE(on_start_page()) << url();
          back_to_start();
        }
        EXPECT_TRUE(protocol_requests.get().empty()) << protocol_requests.get().front();
        EXPECT_EQ(launches().size(), launched);
        // A new navigation to a refused URL is asked about and refused again.
        run("location.href = '" + ipc_url + "';");
        EXPECT_TRUE(wait_until([&] { return traces_.count("navigation request: " + ipc_url) == 2; }));
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(protocol_requests.get().empty()) << protocol_requests.get().front();
        EXPECT_TRUE(on_start_page()) << url();

        // -- A plain-http page of the app host is asked about too, and its
        //    navigation starts a probe.
        ASSERT_TRUE(wait_until([] { return !probe_in_flight.load(); }, 20s));
        const std::size_t probes = traces_.count_prefix(probe_prefix);
        const std::string plain_app = "http://" + std::string(APP_HOST) + "/cases/42";
        run("location.href = '" + plain_app + "';");
        ASSERT_TRUE(wait_until([&] { return url() == plain_app; })) << url();
        EXPECT_EQ(traces_.count("navigation request: " + plain_app), 1u);
        EXPECT_TRUE(wait_until([&] { return traces_.count_prefix(probe_prefix) == probes + 1; }));

        // -- From that page, after a refused navigation to an outside URL, the
        //    page's own fetch of the same URL is no navigation (it is not
        //    handed out), while a new navigation to it is asked about again.
        const std::string again = outside + "/again";
        const std::size_t handed_out = launches().size();
        run("location.href = '" + again + "';");
        ASSERT_TRUE(wait_until([&] { return launches().size() == handed_out + 1; }));
        run("fetch('" + again + "', {mode: 'no-cors'}).catch(function () {});");
        ASSERT_TRUE(wait_until([&] { return requested(PLAIN_OUTSIDE_HOST).size() == 1; }));
        EXPECT_EQ(launches().size(), handed_out + 1);
        EXPECT_EQ(traces_.count("navigation request: " + again), 1u);
        run("location.href = '" + again + "';");
        ASSERT_TRUE(wait_until([&] { return launches().size() == handed_out + 2; }));
        EXPECT_EQ(traces_.count("navigation request: " + again), 2u);
        // The refused load ends a moment after it is handed out; the page
        // that stays is the one it started from.
        EXPECT_TRUE(wait_until([&] { return url() == plain_app; })) << url();

        // -- Pages of the shell's local host, and of the Windows form of the
        //    bridge's protocol host, served by a local listener: not loaded,
        //    framed or at the top level, directly or through a redirect of
        //    the app host. (From the plain-http page: an https page may not
        //    frame http pages at all.) A frame of another local name on the
        //    same listener shows that the frames are really tried.
        const std::string port = std::to_string(listener_port);
        const std::size_t launched_before = launches().size();
        const auto frame = [&](const std::string& src) {
          run("var f = document.createElement('iframe'); f.src = " + src +
              "; document.body.appendChild(f);");
        };
        frame("'http://shell.localhost:" + port + "/framed'");
        frame("'/__redirect?to=' + encodeURIComponent('http://shell.localhost:" + port +
              "/redirected')");
        frame("'http://ipc.localhost:" + port + "/framed'");
        frame("'http://control.corvelle-fixture.localhost:" + port + "/control'");
        ASSERT_TRUE(wait_until([&] { return !listener_requests().empty(); }))
            << "the control frame was not requested";
        ASSERT_TRUE(wait_until([&] {
          return requested(std::string(APP_HOST)).back().starts_with("/__redirect?to=http%3A%2F%2Fshell");
        }));
        std::this_thread::sleep_for(1s);
        const auto only_control = [&] {
          const auto seen = listener_requests();
          return std::all_of(seen.begin(), seen.end(), [](const std::string& r) {
            return r == "control.corvelle-fixture.localhost /control";
          });
        };
        EXPECT_TRUE(only_control()) << ::testing::PrintToString(listener_requests());
        EXPECT_EQ(ask("document.querySelectorAll('iframe').length"), "4");
        run("location.href = 'http://shell.localhost:" + port + "/top';");
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(only_control()) << ::testing::PrintToString(listener_requests());
        EXPECT_EQ(url(), plain_app);
        EXPECT_EQ(ask("location.href"), plain_app);
        EXPECT_EQ(launches().size(), launched_before);
        back_to_start();

        // -- A history navigation back to the plain-http page is asked about
        //    again (the fixture's pages are not kept for going back).
        const std::size_t asked = traces_.count("navigation request: " + plain_app);
        run("history.back();");
        ASSERT_TRUE(wait_until([&] { return url() == plain_app; })) << url();
        EXPECT_EQ(traces_.count("navigation request: " + plain_app), asked + 1);
        back_to_start();

        // Nothing outside ever started to load in the window, the outside
        // site was sent nothing but the page's fetch, and no page was
        // bounced back.
        EXPECT_EQ(requested(PLAIN_OUTSIDE_HOST), std::vector<std::string>{"/again"});
        EXPECT_EQ(traces_.count_prefix("leaving for "), 0u);
      });
}

TEST(NavigationEndToEnd, InANetworkNamespaceWithTheRealEngine) {
  if (std::getenv(CHILD_VARIABLE) != nullptr) GTEST_SKIP();
  if (::geteuid() != 0 ||
      std::system("command -v ip >/dev/null 2>&1 && command -v Xvfb >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root, iproute2 and Xvfb";
  }
  gt::TempDir dir;
  const std::filesystem::path source = CORVELLE_SOURCE_DIR;
  const std::string ca_dir = (dir.path() / "ca").string();
  ASSERT_EQ(std::system(("bash '" + (source / "tests/fixtures/make_test_ca.sh").string() + "' '" +
                         ca_dir + "' " + std::string(APP_HOST) + " >/dev/null")
                            .c_str()),
            0);
  const std::string name = "corvelle-nave2e-" + std::to_string(::getpid());
  // Each child test in a process of its own: one shell per process.
  const std::string each_child =
      "status=0; for t in $(\"$1\" --gtest_list_tests --gtest_filter=\"NavigationEndToEndChild.*\" | "
      "grep \"^ \" | tr -d \" \"); do env " +
      std::string(CHILD_VARIABLE) +
      "=\"$2\" \"$1\" --gtest_filter=NavigationEndToEndChild.$t --gtest_brief=1 || status=1; done; "
      "exit $status";
  const std::string command = "bash '" + (source / "tests/e2e/netns.sh").string() + "' run " +
                              name + " '" + ca_dir + "/ca.pem' " + std::string(APP_HOST) + " " +
                              PLAIN_OUTSIDE_HOST + " -- bash -c '" + each_child + "' child '" +
                              gt::self_path() + "' '" + ca_dir + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "the end-to-end test inside the namespace failed (its output is above)";
}

}  // namespace
}  // namespace corvelle::navigation
