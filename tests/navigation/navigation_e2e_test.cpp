// End to end with the real engine: the main window with the navigation,
// new-window and page-load hooks on the gtk layer under Xvfb, in a network
// namespace where the application host resolves to loopback and the
// hosted-application fixture serves it over HTTPS with a test authority.
// Outside URLs go to a recording default handler registered for the run.
//
// The parent test runs this program again inside the namespace with the
// child test selected.
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../platform/gtk_test_support.h"
#include "framework/app.h"
#include "framework/built_in_context.h"
#include "framework/trace.h"
#include "navigation/navigation_hooks.h"
#include "navigation/page_load.h"
#include "navigation/reachability_probe.h"
#include "navigation/url_policy.h"
#include "platform/gtk/gtk_platform.h"
#include "support/url.h"

namespace corvelle::navigation {
namespace {

using namespace std::chrono_literals;
namespace gt = platform::gtk::testing;

constexpr const char* CHILD_VARIABLE = "CORVELLE_NAV_E2E_CA_DIR";
const std::string OUTSIDE_HOST = "outside.corvelle-fixture.localhost";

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
    if (fixture_pid_ > 0) {
      ::kill(fixture_pid_, SIGTERM);
      ::waitpid(fixture_pid_, nullptr, 0);
    }
  }

  void start_fixture() {
    const auto ready = dir_.path() / "ready.json";
    fixture_pid_ = gt::spawn(
        {"python3", (gt::source_dir() / "tests/fixtures/app_server.py").string(), "--app-host",
         std::string(APP_HOST), "--outside-host", OUTSIDE_HOST, "--cert",
         (ca_dir_ / "server.pem").string(), "--key", (ca_dir_ / "server.key").string(),
         "--https-port", "443", "--log", log_file_.string(), "--ready-file", ready.string()},
        {}, ::open("/dev/null", O_WRONLY));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(ready); }, 20s))
        << "the fixture did not start";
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

  gt::TempDir dir_;
  std::filesystem::path ca_dir_;
  std::filesystem::path launches_file_ = dir_.path() / "launches.txt";
  std::filesystem::path log_file_ = dir_.path() / "requests.jsonl";
  pid_t fixture_pid_ = -1;
};

TEST_F(NavigationEndToEndChild, OfflinePageTryAgainAndTheLinksOfTheApplication) {
  Lines traces;
  Lines messages;
  set_trace_sink([&traces](std::string_view line) { traces.add(std::string(line)); });

  platform::gtk::GtkPlatformSettings settings;
  settings.arguments = {"test_navigation"};
  settings.registry_file = dir_.path() / "registry.json";
  settings.instance_folder = dir_.path() / "instance";
  settings.web_extension_folder = gt::binary_dir() / "lib/corvelle/web-extensions";
  std::shared_ptr<platform::Platform> platform = platform::gtk::create_gtk_platform(settings);

  const std::string profile = (dir_.path() / "profile").string();
  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  builder.set_web_message_hook([&messages](const framework::WebWindow&, const std::string&,
                                           const std::string& text) { messages.add(text); });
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

  const std::string unreachable_line = "probe " + std::string(APP_HOST) + ":443 -> UNREACHABLE";
  const std::string reachable_line = "probe " + std::string(APP_HOST) + ":443 -> reachable";
  const std::string root = std::string(ORIGIN) + "/";
  const std::string start = start_url_text();

  std::thread driver([&] {
    // Runs the scenario; whatever happens, the loop is then asked to end.
    struct ExitAtEnd {
      const framework::AppContext& context;
      ~ExitAtEnd() { (void)framework::request_app_exit(context, 0); }
    } exit_at_end{context};

    ASSERT_TRUE(wait_until(
        [&] { return framework::find_web_window(context, MAIN_WINDOW_LABEL).has_value(); }));
    const framework::WebWindow main = *framework::find_web_window(context, MAIN_WINDOW_LABEL);
    const auto url = [&] {
      auto current = framework::current_web_view_url(main);
      return current.ok() ? current.value() : std::string("(none)");
    };
    const auto ask = [&](const std::string& expression) {
      const std::size_t before = messages.get().size();
      (void)framework::run_web_view_script(
          main, "window.chrome.webview.postMessage(String(" + expression + "));");
      if (!wait_until([&] { return messages.get().size() > before; }, 10s))
        return std::string("(no answer)");
      return messages.get().back();
    };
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
    EXPECT_EQ(traces.count(unreachable_line), 1u);
    ASSERT_TRUE(wait_until([&] { return ask("document.title") == "Corvelle is offline"; }));

    // "Try again" disables the button, says "Trying…" and sends the view to
    // the origin, whose navigation starts the next probe, which brings the
    // offline page back.
    const std::size_t offline_loads = traces.count("navigation request: " + offline_url_text());
    EXPECT_EQ(ask("(retry.click(), retry.disabled + ' ' + retry.textContent)"),
              "true Trying\xE2\x80\xA6");
    ASSERT_TRUE(wait_until([&] { return traces.count(unreachable_line) == 2; }));
    EXPECT_EQ(traces.count("navigation request: " + root), 1u);
    ASSERT_TRUE(wait_until(
        [&] { return traces.count("navigation request: " + offline_url_text()) > offline_loads; }));
    ASSERT_TRUE(wait_until(
        [&] { return ask("retry.disabled + ' ' + retry.textContent") == "false Try again"; }, 10s));

    // -- The host answers again: "Try again" loads the origin's root, which
    //    the page-load hook sends on to the start page.
    start_fixture();
    click("retry");
    ASSERT_TRUE(wait_until([&] { return requested(std::string(APP_HOST)).size() >= 2; }));
    EXPECT_EQ(requested(std::string(APP_HOST)), (std::vector<std::string>{"/", "/desktop"}));
    EXPECT_EQ(url(), start);
    EXPECT_GE(traces.count(reachable_line), 1u);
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

  (void)app.run_return({});
  driver.join();
  set_trace_sink({});
  // Let the last probe end before the process does.
  EXPECT_TRUE(wait_until([] { return !probe_in_flight.load(); }, 20s));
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
  const std::string command = "bash '" + (source / "tests/e2e/netns.sh").string() + "' run " +
                              name + " '" + ca_dir + "/ca.pem' " + std::string(APP_HOST) +
                              " -- env " +
                              CHILD_VARIABLE + "='" + ca_dir + "' '" + gt::self_path() +
                              "' --gtest_filter='NavigationEndToEndChild.*' --gtest_brief=1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "the end-to-end test inside the namespace failed (its output is above)";
}

}  // namespace
}  // namespace corvelle::navigation
