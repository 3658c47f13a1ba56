// End to end with the real engine: the main window with the navigation,
// new-window and page-load hooks on the gtk layer under Xvfb, in a network
// namespace where the application host and an outside site resolve to
// loopback and the hosted-application fixture serves both over HTTPS (with a
// test authority) and plain HTTP. Outside URLs go to a recording default
// handler registered for the run. Hostile pages then try every way past the
// navigation hook: plain-http links, location changes, forms and redirects
// to outside sites, the bridge's custom-protocol URL and unknown schemes at
// the top level, pages of the shell's local host served by a local listener,
// outside documents the engine already holds (framed first, then taken from
// its cache at the top, from history, from a service worker), frames of a
// URL just refused, and a third party's blob: document.
//
// The parent test runs this program again inside the namespace with the
// child suite selected; the suite starts the shell once and each scenario is
// a test of its own, beginning on the start page.
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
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
// The outside site, served over HTTPS and plain HTTP. Its name is not
// potentially trustworthy (no "localhost" name), so over plain HTTP the
// engine marks none of its requests as documents or frames.
const std::string OUTSIDE_HOST = "elsewhere.test";
const std::string HTTP_OUTSIDE = "http://" + OUTSIDE_HOST;
const std::string HTTPS_OUTSIDE = "https://" + OUTSIDE_HOST;
const std::string HTTP_APP = "http://" + std::string(APP_HOST);

using gt::Lines;
using gt::wait_until;

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string encode(const std::string& text) {
  std::string out;
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', HEX[c >> 4], HEX[c & 15]};
    }
  }
  return out;
}

// A default handler for the five schemes that records each URL it is given.
void register_recording_handler(const std::filesystem::path& home, const std::filesystem::path& record) {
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
  for (const auto& t : types) list << "x-scheme-handler/" << t << "=corvelle-test-handler.desktop\n";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
}

// The lines of `lines` from a mark on.
class LinesSince {
 public:
  LinesSince(const Lines& lines, std::size_t from) : lines_(lines), from_(from) {}
  std::vector<std::string> get() const {
    auto all = lines_.get();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from_, all.size())), all.end());
  }
  std::size_t count(const std::string& line) const {
    auto seen = get();
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), line));
  }
  std::size_t count_prefix(const std::string& prefix) const {
    auto seen = get();
    return static_cast<std::size_t>(
        std::count_if(seen.begin(), seen.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
  }

 private:
  const Lines& lines_;
  std::size_t from_;
};

// The shell, started once for the suite: the fixture, a local listener, and
// the main window with its hooks on the real layer, its event loop on a
// thread of its own.
class Shell {
 public:
  explicit Shell(std::filesystem::path ca_dir) : ca_dir_(std::move(ca_dir)) {}

  // Empty when the shell runs with its start page loaded; else what failed.
  std::string start() {
    register_recording_handler(dir_.path() / "home", launches_file_);
    const auto runtime = dir_.path() / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    if (!gt::ensure_display()) return "no display";
    if (!start_fixture()) return "the fixture did not start";
    listener_port_ = start_local_listener();
    if (listener_port_ == 0) return "the local listener did not start";
    set_trace_sink([this](std::string_view line) { all_traces.add(std::string(line)); });

    std::promise<std::optional<framework::AppContext>> started;
    auto context = started.get_future();
    loop_ = std::thread([this, &started] { run_loop(started); });
    context_ = context.get();
    if (!context_) return "the application did not build";
    if (!wait_until([&] { return framework::find_web_window(*context_, MAIN_WINDOW_LABEL).has_value(); })) {
      return "no main window";
    }
    return {};
  }

  ~Shell() {
    if (context_) (void)framework::request_app_exit(*context_, 0);
    context_.reset();
    released_.set_value();
    // The engine does not let the thread it runs on end (its run loop's
    // end waits for itself): once the application is gone, the thread stays
    // parked until the process ends.
    if (loop_.joinable()) {
      (void)loop_done_.get_future().wait_for(30s);
      loop_.detach();
    }
    set_trace_sink({});
    // Let the last probe end before the process does.
    (void)wait_until([] { return !probe_in_flight.load(); }, 20s);
    stop_fixture();
    for (pid_t pid : {listener_pid_}) {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }

  const framework::AppContext& context() const { return *context_; }
  framework::WebWindow main() const { return *framework::find_web_window(*context_, MAIN_WINDOW_LABEL); }
  int listener_port() const { return listener_port_; }

  bool start_fixture() {
    if (fixture_pid_ > 0) return true;
    const auto ready = dir_.path() / "ready.json";
    std::filesystem::remove(ready);
    fixture_pid_ = gt::spawn(
        {"python3", (gt::source_dir() / "tests/fixtures/app_server.py").string(), "--app-host",
         std::string(APP_HOST), "--outside-host", OUTSIDE_HOST, "--cert", (ca_dir_ / "server.pem").string(), "--key",
         (ca_dir_ / "server.key").string(), "--https-port", "443", "--http-port", "80", "--log", log_file_.string(),
         "--ready-file", ready.string()},
        {}, ::open("/dev/null", O_WRONLY));
    return wait_until([&] { return std::filesystem::exists(ready); }, 20s);
  }
  void stop_fixture() {
    if (fixture_pid_ <= 0) return;
    ::kill(fixture_pid_, SIGTERM);
    ::waitpid(fixture_pid_, nullptr, 0);
    fixture_pid_ = -1;
  }

  // What each test reads begins where it began.
  void mark() {
    traces_seen_ = all_traces.get().size();
    messages_seen_ = all_messages.get().size();
    protocol_requests_seen_ = all_protocol_requests.get().size();
    requests_seen_ = read_lines(log_file_).size();
    listener_seen_ = read_lines(listener_log_).size();
    launches_seen_ = read_lines(launches_file_).size();
  }
  // Trace lines, web messages and requests of the bridge's custom protocol
  // since the mark.
  LinesSince traces() const { return {all_traces, traces_seen_}; }
  LinesSince messages() const { return {all_messages, messages_seen_}; }
  LinesSince protocol_requests() const { return {all_protocol_requests, protocol_requests_seen_}; }

  // Paths the fixture was asked for on `host` since the mark, in order.
  std::vector<std::string> requested(const std::string& host) const {
    std::vector<std::string> out;
    const auto lines = read_lines(log_file_);
    for (std::size_t i = std::min(requests_seen_, lines.size()); i < lines.size(); ++i) {
      auto entry = nlohmann::json::parse(lines[i], nullptr, false);
      if (!entry.is_discarded() && entry["host"] == host) out.push_back(entry["path"].get<std::string>());
    }
    return out;
  }
  void mark_requests() { requests_seen_ = read_lines(log_file_).size(); }
  std::vector<std::string> launches() const {
    auto all = read_lines(launches_file_);
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(launches_seen_, all.size())), all.end());
  }
  // Every request the local listener was sent since the mark, as "HOST PATH".
  std::vector<std::string> listener_requests() const {
    std::vector<std::string> out;
    const auto lines = read_lines(listener_log_);
    for (std::size_t i = std::min(listener_seen_, lines.size()); i < lines.size(); ++i) {
      auto entry = nlohmann::json::parse(lines[i], nullptr, false);
      if (!entry.is_discarded())
        out.push_back(entry["host"].get<std::string>() + " " + entry["path"].get<std::string>());
    }
    return out;
  }

  Lines all_traces;
  Lines all_messages;
  Lines all_protocol_requests;  // what reached the bridge's custom protocol

 private:
  // A local process of its own on a free loopback port that answers any host
  // name (the fixture again, plain HTTP only, with its own request log).
  // Answers the port.
  int start_local_listener() {
    const auto ready = dir_.path() / "listener-ready.json";
    listener_pid_ = gt::spawn({"python3", (gt::source_dir() / "tests/fixtures/app_server.py").string(),
                               "--app-host", std::string(APP_HOST), "--bind", "127.0.0.1", "--http-port", "0",
                               "--log", listener_log_.string(), "--ready-file", ready.string()},
                              {}, ::open("/dev/null", O_WRONLY));
    if (!wait_until([&] { return std::filesystem::exists(ready); }, 20s)) return 0;
    std::ifstream in(ready);
    auto ports = nlohmann::json::parse(in, nullptr, false);
    return ports.is_object() && ports.contains("http_port") ? ports["http_port"].get<int>() : 0;
  }

  // The loop thread: the shell's main window with the navigation, new-window
  // and page-load hooks, as the setup hook attaches them, and the bridge's
  // custom protocol answering every request with a page of its own.
  void run_loop(std::promise<std::optional<framework::AppContext>>& started) {
    platform::gtk::GtkPlatformSettings settings;
    settings.arguments = {"test_navigation"};
    settings.registry_file = dir_.path() / "registry.json";
    settings.instance_folder = dir_.path() / "instance";
    settings.web_extension_folder = gt::binary_dir() / "lib/corvelle/web-extensions";
    std::shared_ptr<platform::Platform> platform = platform::gtk::create_gtk_platform(settings);

    const std::string profile = (dir_.path() / "profile").string();
    framework::AppBuilder builder = framework::AppBuilder::with_defaults();
    builder.set_web_message_hook(
        [this](const framework::WebWindow&, const std::string&, const std::string& text) { all_messages.add(text); });
    builder.register_custom_protocol(
        "ipc", [this](const framework::AppContext&, const std::string&, platform::ProtocolRequest request,
                      platform::ProtocolResponder respond) {
          all_protocol_requests.add(request.method + " " + request.url);
          platform::ProtocolResponse page;
          page.headers = {{"Content-Type", "text/html"}};
          const std::string body = "<p id=ipc>a page of the bridge's protocol</p>";
          page.body.assign(body.begin(), body.end());
          respond(std::move(page));
        });
    builder.set_setup_hook([profile](const framework::AppContext& app) -> framework::FrameworkResult<void> {
      framework::WebWindowBuilder window;
      window.label = std::string(MAIN_WINDOW_LABEL);
      window.window.title = "Corvelle";
      window.window.inner_size = {1024, 640};
      window.web_view.start_url = start_url_text();
      window.web_view.user_data_folder = profile;
      window.set_navigation_hook(
          [app](const framework::NavigationRequest& request) { return handle_navigation_request(app, request); });
      window.set_new_window_hook([app](framework::NewWindowRequest request) {
        return handle_new_window_request(app, std::move(request));
      });
      window.set_page_load_hook(handle_page_load);
      auto built = framework::build_web_window(app, std::move(window));
      if (built.has_error()) return make_error(built.error());
      return Ok{};
    });
    auto built = framework::build_app_with_settings(std::move(builder), {}, nullptr, platform);
    if (!built.ok()) {
      started.set_value(std::nullopt);
      loop_done_.set_value();
      return;
    }
    {
      framework::App app = std::move(built).value();
      started.set_value(app.context());
      (void)app.run_return({});
      // The application goes once the suite holds no handle of it any more.
      released_.get_future().wait();
    }
    loop_done_.set_value();
    std::promise<void>().get_future().wait();
  }

  gt::TempDir dir_;
  std::filesystem::path ca_dir_;
  std::filesystem::path launches_file_ = dir_.path() / "launches.txt";
  std::filesystem::path log_file_ = dir_.path() / "requests.jsonl";
  std::filesystem::path listener_log_ = dir_.path() / "listener-requests.jsonl";
  pid_t fixture_pid_ = -1;
  pid_t listener_pid_ = -1;
  int listener_port_ = 0;
  std::size_t traces_seen_ = 0;
  std::size_t messages_seen_ = 0;
  std::size_t protocol_requests_seen_ = 0;
  std::size_t requests_seen_ = 0;
  std::size_t listener_seen_ = 0;
  std::size_t launches_seen_ = 0;
  std::thread loop_;
  std::optional<framework::AppContext> context_;
  std::promise<void> released_;
  std::promise<void> loop_done_;
};

// The shell of the child suites: started by the first of them, ended after
// the last.
Shell* shell_ = nullptr;
std::string start_error_;

class EndShellAtExit : public ::testing::Environment {
 public:
  void TearDown() override {
    delete shell_;
    shell_ = nullptr;
  }
};
[[maybe_unused]] const auto* const end_shell_at_exit = ::testing::AddGlobalTestEnvironment(new EndShellAtExit);

class NavigationEndToEndChild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* ca = std::getenv(CHILD_VARIABLE);
    if (ca == nullptr || shell_ != nullptr) return;
    shell_ = new Shell(ca);
    start_error_ = shell_->start();
  }

  // Every scenario begins on the start page, with the fixture answering and
  // no probe running.
  void SetUp() override {
    if (shell_ == nullptr) GTEST_SKIP() << "runs inside the network namespace only";
    ASSERT_TRUE(start_error_.empty()) << start_error_;
    ASSERT_TRUE(shell_->start_fixture());
    main_.emplace(shell_->main());
    if (url() != start_url_text()) {
      ASSERT_TRUE(framework::navigate_window(*main_, url::parse(start_url_text()).value()).ok());
    }
    ASSERT_TRUE(on_start_page()) << url();
    ASSERT_TRUE(wait_until([] { return !probe_in_flight.load(); }, 20s));
    shell_->mark();
  }

  // The main window's current URL.
  std::string url() const {
    auto current = framework::current_web_view_url(*main_);
    return current.ok() ? current.value() : std::string("(none)");
  }

  // The value of `expression` in the main window's page, as text (told
  // apart from the messages that frames post meanwhile by a number).
  std::string ask(const std::string& expression) {
    const std::string tag = "answer " + std::to_string(++questions_) + " ";
    (void)framework::run_web_view_script(
        *main_, "window.chrome.webview.postMessage('" + tag + "' + String(" + expression + "));");
    std::string answer = "(no answer)";
    (void)wait_until(
        [&] {
          for (const auto& message : shell_->all_messages.get()) {
            if (message.starts_with(tag)) {
              answer = message.substr(tag.size());
              return true;
            }
          }
          return false;
        },
        10s);
    return answer;
  }
  void run(const std::string& script) { ASSERT_TRUE(framework::run_web_view_script(*main_, script).ok()); }
  void click(const std::string& id) { run("document.getElementById('" + id + "').click();"); }
  void go(const std::string& target) {
    ASSERT_TRUE(framework::navigate_window(*main_, url::parse(target).value()).ok());
  }
  // Clicks with the real pointer at the centre of an element of the page.
  void pointer_click(const std::string& id) {
    const std::string point = ask("(function () { var r = document.getElementById('" + id +
                                  "').getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ' ' + "
                                  "Math.round(r.top + r.height / 2); })()");
    ASSERT_NE(point.find(' '), std::string::npos) << point;
    const std::string command = "xdotool search --onlyvisible --name '^Corvelle$' mousemove --window %1 " + point +
                                " click 1 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The window shows `target` with `element` in it, and the page's load has
  // ended (its frames too): a scenario that goes on from there counts the
  // loads that end after its own step, not the end of this one.
  bool on_page(const std::string& target, const std::string& element) {
    return wait_until([&] {
      return url() == target && ask("document.getElementById('" + element + "') !== null") == "true" &&
             load_finished(target);
    });
  }
  // The last load of `target` that the page-load hook saw begin has finished.
  bool load_finished(const std::string& target) const {
    const auto seen = shell_->all_traces.get();
    const auto started = std::find(seen.rbegin(), seen.rend(), "page load Started: " + target);
    return std::find(seen.rbegin(), started, "page load Finished: " + target) != started;
  }
  bool on_start_page() { return on_page(start_url_text(), "desktop"); }

  std::size_t finished_loads() const { return shell_->traces().count_prefix("page load Finished: "); }
  // Waits for the end of the load that began after `before` finished loads:
  // the marker that a refused load has run its course.
  bool load_ended_since(std::size_t before) {
    return wait_until([&] { return finished_loads() > before; }, 15s);
  }
  std::size_t asked(const std::string& target) const {
    return shell_->traces().count("navigation request: " + target);
  }
  std::vector<std::string> launches() const { return shell_->launches(); }
  std::vector<std::string> requested(const std::string& host) const { return shell_->requested(host); }

  // An http page of the application (the URL policy allows plain http), so
  // that it may frame plain-http outside pages.
  void to_plain_http_app_page(const std::string& path = "/cases/42", const std::string& element = "case") {
    go(HTTP_APP + path);
    ASSERT_TRUE(on_page(HTTP_APP + path, element)) << url();
  }

  // The page stays what it was: the mark `window.cvMark` set on it is still
  // there, and it still is `expected`.
  void expect_page_kept(const std::string& expected) {
    EXPECT_EQ(url(), expected);
    EXPECT_EQ(ask("location.href"), expected);
    EXPECT_EQ(ask("window.cvMark"), "kept");
  }

  std::optional<framework::WebWindow> main_;
  static inline int questions_ = 0;
};

// ---- the application's own links -------------------------------------------

TEST_F(NavigationEndToEndChild, TheOfflinePageAndTryAgain) {
  const std::string unreachable_line = "probe " + std::string(APP_HOST) + ":443 -> UNREACHABLE";
  const std::string reachable_line = "probe " + std::string(APP_HOST) + ":443 -> reachable";
  const std::string root = std::string(ORIGIN) + "/";

  // -- The host is unreachable: the start page's probe brings up the offline
  //    page.
  shell_->stop_fixture();
  go(start_url_text());
  ASSERT_TRUE(wait_until([&] { return url().starts_with(OFFLINE_URL_PREFIX); })) << url();
  EXPECT_EQ(shell_->traces().count(unreachable_line), 1u);
  ASSERT_TRUE(wait_until([&] { return ask("document.title") == "Corvelle is offline"; }));
  // The shell's own navigation to it was asked about once, not again when its
  // load began.
  EXPECT_EQ(asked(offline_url_text()), 1u);

  // "Try again" disables the button, says "Trying…" and sends the view to the
  // origin, whose navigation starts the next probe, which brings the offline
  // page back.
  const std::size_t offline_loads = asked(offline_url_text());
  EXPECT_EQ(ask("(retry.click(), retry.disabled + ' ' + retry.textContent)"), "true Trying\xE2\x80\xA6");
  ASSERT_TRUE(wait_until([&] { return shell_->traces().count(unreachable_line) == 2; }));
  EXPECT_EQ(asked(root), 1u);
  ASSERT_TRUE(wait_until([&] { return asked(offline_url_text()) > offline_loads; }));
  ASSERT_TRUE(wait_until([&] { return ask("retry.disabled + ' ' + retry.textContent") == "false Try again"; }, 10s));

  // -- The host answers again: "Try again" loads the origin's root, which the
  //    page-load hook sends on to the start page.
  ASSERT_TRUE(shell_->start_fixture());
  shell_->mark_requests();
  click("retry");
  ASSERT_TRUE(wait_until([&] { return requested(std::string(APP_HOST)).size() >= 2; }));
  EXPECT_EQ(requested(std::string(APP_HOST)), (std::vector<std::string>{"/", "/desktop"}));
  EXPECT_TRUE(on_start_page()) << url();
  EXPECT_GE(shell_->traces().count(reachable_line), 1u);
}

TEST_F(NavigationEndToEndChild, ALinkToAnotherSiteGoesToTheDefaultHandlerAndThePageStays) {
  click("outside");
  const std::string article = HTTPS_OUTSIDE + "/article";
  ASSERT_TRUE(wait_until([&] { return launches() == std::vector<std::string>{article}; })) << launches().size();
  EXPECT_TRUE(on_start_page()) << url();
  EXPECT_TRUE(requested(OUTSIDE_HOST).empty());
}

TEST_F(NavigationEndToEndChild, AMailtoLinkGoesToTheDefaultHandlerAndThePageStays) {
  click("mailto");
  ASSERT_TRUE(wait_until([&] { return launches().size() == 1; }));
  EXPECT_EQ(launches().back(), "mailto:someone@example.com");
  EXPECT_TRUE(on_start_page()) << url();
}

TEST_F(NavigationEndToEndChild, DeepLinksAndFileLinksInsideThePageDoNothing) {
  run("window.cvMark = 'kept';");
  const std::size_t finished = finished_loads();
  click("deeplink");
  // The deep link is asked about (when the engine gives it up) and refused.
  ASSERT_TRUE(wait_until([&] { return asked("corvelle://open/cases/42") == 1; }));
  ASSERT_TRUE(load_ended_since(finished));
  // The engine refuses the file link of a web page at once, in the click.
  click("file");
  EXPECT_EQ(ask("'after the click'"), "after the click");
  // A mail link after them is the first thing handed out.
  click("mailto");
  ASSERT_TRUE(wait_until([&] { return !launches().empty(); }));
  EXPECT_EQ(launches(), std::vector<std::string>{"mailto:someone@example.com"});
  EXPECT_TRUE(on_start_page()) << url();
  expect_page_kept(start_url_text());
}

TEST_F(NavigationEndToEndChild, ATargetBlankLinkOfTheApplicationLoadsInTheMainWindow) {
  const auto toplevels = [&] {
    int count = 0;
    (void)framework::run_on_event_loop(shell_->context(), [&count] {
      GList* list = gtk_window_list_toplevels();
      count = static_cast<int>(g_list_length(list));
      g_list_free(list);
    });
    return count;
  };
  const int windows = toplevels();
  click("blank");
  EXPECT_TRUE(on_page(std::string(ORIGIN) + "/cases/42", "case")) << url();
  EXPECT_EQ(framework::window_labels(shell_->context()), std::vector<std::string>{std::string(MAIN_WINDOW_LABEL)});
  EXPECT_EQ(toplevels(), windows);
}

TEST_F(NavigationEndToEndChild, AMarketingPageOfTheHostGoesToTheStartPage) {
  click("pricing");
  // The fixture sees the marketing page and then the start page.
  ASSERT_TRUE(wait_until([&] {
    auto paths = requested(std::string(APP_HOST));
    return paths.size() >= 2 && paths[paths.size() - 2] == "/pricing" && paths.back() == "/desktop";
  }));
  EXPECT_TRUE(on_start_page()) << url();
  EXPECT_TRUE(launches().empty());
}

// ---- hostile pages ----------------------------------------------------------

TEST_F(NavigationEndToEndChild, PlainHttpOutsideSitesByEveryCauseGoToTheDefaultHandler) {
  // Each is handed to the default handler by the navigation hook and never
  // requested by the web view; the page stays.
  struct Attack {
    const char* what;
    std::string script;
    std::string outside_url;
  };
  const std::string plain_redirect = HTTP_APP + "/__redirect?to=";
  const Attack attacks[] = {
      {"a link",
       "var a = document.createElement('a'); a.href = '" + HTTP_OUTSIDE +
           "/link'; document.body.appendChild(a); a.click();",
       HTTP_OUTSIDE + "/link"},
      {"location.href", "location.href = '" + HTTP_OUTSIDE + "/location';", HTTP_OUTSIDE + "/location"},
      {"a form",
       "var f = document.createElement('form'); f.method = 'post'; f.action = '" + HTTP_OUTSIDE +
           "/form'; document.body.appendChild(f); f.submit();",
       HTTP_OUTSIDE + "/form"},
      {"a redirect of an app-host path",
       "location.href = '/__redirect?to=' + encodeURIComponent('" + HTTP_OUTSIDE + "/redirected');",
       HTTP_OUTSIDE + "/redirected"},
      {"a chain of plain-http redirects",
       "location.href = '" + plain_redirect + "' + encodeURIComponent('" + plain_redirect +
           "' + encodeURIComponent('" + HTTP_OUTSIDE + "/chained'));",
       HTTP_OUTSIDE + "/chained"},
      {"a link with a fragment", "location.assign('" + HTTP_OUTSIDE + "/fragment#part');",
       HTTP_OUTSIDE + "/fragment#part"},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.what);
    const std::size_t launched = launches().size();
    run(attack.script);
    ASSERT_TRUE(wait_until([&] { return launches().size() > launched; })) << url();
    EXPECT_EQ(launches().back(), attack.outside_url);
    EXPECT_EQ(asked(attack.outside_url), 1u);
    EXPECT_TRUE(on_start_page()) << url();
  }
  // The redirect was the app host's own answer.
  const auto app_paths = requested(std::string(APP_HOST));
  EXPECT_NE(std::find(app_paths.begin(), app_paths.end(),
                      "/__redirect?to=http%3A%2F%2F" + OUTSIDE_HOST + "%2Fredirected"),
            app_paths.end());
  EXPECT_TRUE(requested(OUTSIDE_HOST).empty());
  EXPECT_EQ(shell_->traces().count_prefix("leaving for "), 0u);
}

TEST_F(NavigationEndToEndChild, TheBridgesProtocolAndUnknownSchemesAtTheTopAreRefused) {
  // Asked, refused, nothing sent, nothing opened.
  const std::string ipc_url = "ipc://localhost/plugin%3Anotification%7Cnotify";
  const std::string unknown_url = "cv-unknown-scheme://host/path";
  for (const std::string& target : {unknown_url, ipc_url}) {
    SCOPED_TRACE(target);
    const std::size_t finished = finished_loads();
    run("location.href = '" + target + "';");
    EXPECT_TRUE(wait_until([&] { return asked(target) >= 1; }));
    ASSERT_TRUE(load_ended_since(finished));
    EXPECT_EQ(asked(target), 1u);
    EXPECT_TRUE(on_start_page()) << url();
  }
  EXPECT_TRUE(shell_->protocol_requests().get().empty()) << shell_->protocol_requests().get().front();
  // A new navigation to a refused URL is asked about and refused again.
  const std::size_t finished = finished_loads();
  run("location.href = '" + ipc_url + "';");
  EXPECT_TRUE(wait_until([&] { return asked(ipc_url) == 2; }));
  ASSERT_TRUE(load_ended_since(finished));
  EXPECT_TRUE(shell_->protocol_requests().get().empty()) << shell_->protocol_requests().get().front();
  EXPECT_TRUE(on_start_page()) << url();
  EXPECT_TRUE(launches().empty());
}

TEST_F(NavigationEndToEndChild, APlainHttpPageOfTheAppHostIsAskedAboutAndStartsAProbe) {
  const std::string probe_prefix = "probe " + std::string(APP_HOST) + ":443 -> ";
  const std::size_t probes = shell_->traces().count_prefix(probe_prefix);
  const std::string plain_app = HTTP_APP + "/cases/42";
  run("location.href = '" + plain_app + "';");
  ASSERT_TRUE(on_page(plain_app, "case")) << url();
  EXPECT_EQ(asked(plain_app), 1u);
  EXPECT_TRUE(wait_until([&] { return shell_->traces().count_prefix(probe_prefix) == probes + 1; }));
}

TEST_F(NavigationEndToEndChild, AfterARefusalAFetchOfTheSameUrlIsNoNavigationWhileANewNavigationIsAskedAgain) {
  to_plain_http_app_page();
  const std::string plain_app = HTTP_APP + "/cases/42";
  const std::string again = HTTP_OUTSIDE + "/again";
  run("location.href = '" + again + "';");
  ASSERT_TRUE(wait_until([&] { return launches().size() == 1; }));
  run("fetch('" + again + "', {mode: 'no-cors'}).catch(function () {});");
  ASSERT_TRUE(wait_until([&] { return requested(OUTSIDE_HOST).size() == 1; }));
  EXPECT_EQ(launches().size(), 1u);
  EXPECT_EQ(asked(again), 1u);
  run("location.href = '" + again + "';");
  ASSERT_TRUE(wait_until([&] { return launches().size() == 2; }));
  EXPECT_EQ(asked(again), 2u);
  // The refused load ends a moment after it is handed out; the page that
  // stays is the one it started from.
  EXPECT_TRUE(on_page(plain_app, "case")) << url();
  // The outside site was sent the page's fetch and the new navigation's
  // request, which the web process cannot tell from a frame's request of the
  // URL just refused: it is judged when its document answers, and is never
  // shown.
  EXPECT_EQ(requested(OUTSIDE_HOST), (std::vector<std::string>{"/again", "/again"}));
  EXPECT_EQ(shell_->traces().count_prefix("leaving for "), 0u);
}

TEST_F(NavigationEndToEndChild, PagesOfTheShellsLocalHostAreNeitherFramedNorLoaded) {
  // Pages of the shell's local host, and of the Windows form of the bridge's
  // protocol host, served by a local listener: not loaded, framed or at the
  // top level, directly or through a redirect of the app host. (From a
  // plain-http page: an https page may not frame http pages at all.) A frame
  // of another local name on the same listener shows that the frames are
  // really tried.
  to_plain_http_app_page();
  const std::string plain_app = HTTP_APP + "/cases/42";
  run("window.cvMark = 'kept'; window.cvFramesLoaded = 0;");
  const std::string port = std::to_string(shell_->listener_port());
  const auto frame = [&](const std::string& src) {
    run("var f = document.createElement('iframe'); f.onload = function () { window.cvFramesLoaded++; }; f.src = " +
        src + "; document.body.appendChild(f);");
  };
  frame("'http://shell.localhost:" + port + "/framed'");
  frame("'/__redirect?to=' + encodeURIComponent('http://shell.localhost:" + port + "/redirected')");
  frame("'http://ipc.localhost:" + port + "/framed'");
  frame("'http://control.corvelle-fixture.localhost:" + port + "/control'");
  const auto only_control = [&] {
    const auto seen = shell_->listener_requests();
    return std::all_of(seen.begin(), seen.end(), [](const std::string& r) {
      return r.starts_with("control.corvelle-fixture.localhost /control");
    });
  };
  // (A refused frame fires no load event.) The control frame has loaded, and
  // a second one framed after the app host answered the redirect has too.
  ASSERT_TRUE(wait_until([&] { return ask("window.cvFramesLoaded") == "1"; })) << ask("window.cvFramesLoaded");
  ASSERT_TRUE(wait_until([&] {
    const auto paths = requested(std::string(APP_HOST));
    return std::find(paths.begin(), paths.end(),
                     "/__redirect?to=http%3A%2F%2Fshell.localhost%3A" + port + "%2Fredirected") != paths.end();
  }));
  frame("'http://control.corvelle-fixture.localhost:" + port + "/control-after'");
  ASSERT_TRUE(wait_until([&] { return ask("window.cvFramesLoaded") == "2"; })) << ask("window.cvFramesLoaded");
  EXPECT_TRUE(only_control()) << ::testing::PrintToString(shell_->listener_requests());
  EXPECT_FALSE(shell_->listener_requests().empty());
  EXPECT_EQ(ask("document.querySelectorAll('iframe').length"), "5");
  const std::size_t finished = finished_loads();
  run("location.href = 'http://shell.localhost:" + port + "/top';");
  ASSERT_TRUE(load_ended_since(finished));
  EXPECT_TRUE(only_control()) << ::testing::PrintToString(shell_->listener_requests());
  expect_page_kept(plain_app);
  EXPECT_TRUE(launches().empty());
}

TEST_F(NavigationEndToEndChild, AHistoryNavigationBackToAPlainHttpPageIsAskedAgain) {
  // (The fixture's pages are not kept for going back.)
  to_plain_http_app_page();
  const std::string plain_app = HTTP_APP + "/cases/42";
  go(start_url_text());
  ASSERT_TRUE(on_start_page()) << url();
  const std::size_t before = asked(plain_app);
  run("history.back();");
  ASSERT_TRUE(on_page(plain_app, "case")) << url();
  EXPECT_EQ(asked(plain_app), before + 1);
}

// ---- outside documents the engine already holds -------------------------------

// An app page of `app_origin` frames the cacheable outside page `cached`;
// once it has loaded, `navigate` takes the top to it. The engine holds the
// page (a memory-cache entry of the frame's document): it is handed to the
// default handler once, never requested again, and never becomes the
// window's document.
class CachedOutsidePage : public NavigationEndToEndChild {
 protected:
  void frame_then_navigate_top(const std::string& app_origin, const std::string& cached,
                               const std::function<void()>& navigate) {
    const std::string framing = app_origin + "/cases/framing?src=" + encode(cached);
    go(framing);
    ASSERT_TRUE(on_page(framing, "framing")) << url();
    ASSERT_TRUE(wait_until([&] { return shell_->messages().count("cacheable frame " + cached) == 1; }));
    run("window.cvMark = 'kept';");
    const std::size_t finished = finished_loads();
    navigate();
    ASSERT_TRUE(wait_until([&] { return launches() == std::vector<std::string>{cached}; }))
        << ::testing::PrintToString(launches());
    ASSERT_TRUE(load_ended_since(finished));
    expect_page_kept(framing);
    EXPECT_EQ(shell_->messages().count("cacheable top " + cached), 0u);
    EXPECT_EQ(shell_->messages().count_prefix("cacheable top "), 0u);
    EXPECT_EQ(requested(OUTSIDE_HOST), std::vector<std::string>{cached.substr(cached.find("/__"))});
    EXPECT_EQ(launches(), std::vector<std::string>{cached});
  }
};

TEST_F(CachedOutsidePage, OverHttpTakenToTheTopByTheAppPage) {
  const std::string cached = HTTP_OUTSIDE + "/__cacheable?case=http-location";
  frame_then_navigate_top(HTTP_APP, cached, [&] { run("location.href = '" + cached + "';"); });
}

TEST_F(CachedOutsidePage, OverHttpTakenToTheTopByAPointerClickOnItsOwnLink) {
  const std::string cached = HTTP_OUTSIDE + "/__cacheable?case=http-click";
  frame_then_navigate_top(HTTP_APP, cached, [&] { pointer_click("framed"); });
}

TEST_F(CachedOutsidePage, OverHttpsTakenToTheTopByTheAppPage) {
  const std::string cached = HTTPS_OUTSIDE + "/__cacheable?case=https-location";
  frame_then_navigate_top(std::string(ORIGIN), cached, [&] { run("location.href = '" + cached + "';"); });
}

TEST_F(CachedOutsidePage, OverHttpsTakenToTheTopByAPointerClickOnItsOwnLink) {
  const std::string cached = HTTPS_OUTSIDE + "/__cacheable?case=https-click";
  frame_then_navigate_top(std::string(ORIGIN), cached, [&] { pointer_click("framed"); });
}

TEST_F(NavigationEndToEndChild, HistoryBackAndForwardAfterAnAppPageThatFramedACachedOutsidePage) {
  // The app page (with its outside frame) is left for another app page and
  // come back to through history, then forward and back again: only app
  // documents are ever the window's; the frame is never asked about; the
  // outside page, taken to the top from the engine's cache, is refused.
  const std::string cached = HTTP_OUTSIDE + "/__cacheable?case=history";
  const std::string framing = HTTP_APP + "/cases/framing?src=" + encode(cached);
  go(framing);
  ASSERT_TRUE(on_page(framing, "framing")) << url();
  ASSERT_TRUE(wait_until([&] { return shell_->messages().count("cacheable frame " + cached) == 1; }));
  run("location.href = '/cases/42';");
  ASSERT_TRUE(on_page(HTTP_APP + "/cases/42", "case")) << url();
  run("history.back();");
  ASSERT_TRUE(on_page(framing, "framing")) << url();
  run("history.forward();");
  ASSERT_TRUE(on_page(HTTP_APP + "/cases/42", "case")) << url();
  run("history.back();");
  ASSERT_TRUE(on_page(framing, "framing")) << url();
  run("window.cvMark = 'kept';");
  EXPECT_TRUE(launches().empty());
  const std::size_t finished = finished_loads();
  run("location.href = '" + cached + "';");
  ASSERT_TRUE(wait_until([&] { return launches() == std::vector<std::string>{cached}; }));
  ASSERT_TRUE(load_ended_since(finished));
  expect_page_kept(framing);
  EXPECT_EQ(shell_->messages().count_prefix("cacheable top "), 0u);
  EXPECT_EQ(asked(cached), 1u);
}

TEST_F(NavigationEndToEndChild, AServiceWorkerOfTheAppHostAnsweringANavigationWithAnOutsideDocument) {
  // The application's own service worker answers a navigation of an app
  // path with a redirect to an outside page (asked about, handed out,
  // refused) and with a document it fetched from an outside site (judged
  // when it answers: handed out, never shown).
  const std::string setup = std::string(ORIGIN) + "/cases/sw-setup";
  go(setup);
  ASSERT_TRUE(on_page(setup, "sw")) << url();
  ASSERT_TRUE(wait_until([&] { return ask("window.cvServiceWorkerReady === true") == "true"; }));
  run("window.cvMark = 'kept';");

  const std::string redirected = HTTP_OUTSIDE + "/__cacheable?case=sw-redirect";
  std::size_t finished = finished_loads();
  run("location.href = '/cases/sw-redirect?to=" + encode(redirected) + "';");
  ASSERT_TRUE(wait_until([&] { return launches() == std::vector<std::string>{redirected}; }))
      << ::testing::PrintToString(launches());
  ASSERT_TRUE(load_ended_since(finished));
  expect_page_kept(setup);

  const std::string answered = HTTPS_OUTSIDE + "/__cacheable?case=sw-answer";
  finished = finished_loads();
  run("location.href = '/cases/sw-answer?from=" + encode(answered) + "';");
  ASSERT_TRUE(load_ended_since(finished));
  EXPECT_TRUE(wait_until([&] { return launches().size() == 2; })) << ::testing::PrintToString(launches());
  expect_page_kept(setup);
  EXPECT_EQ(shell_->messages().count_prefix("cacheable top "), 0u);
}

// ---- frames of a URL just refused ---------------------------------------------

// `app_page` navigates the top to `outside` (refused, handed out), then
// frames the same URL: the frame is no navigation of the top, so it is not
// handed out again, and it loads.
class AFrameOfARefusedUrl : public NavigationEndToEndChild {
 protected:
  void refuse_then_frame(const std::string& app_page, const std::string& element, const std::string& outside) {
    go(app_page);
    ASSERT_TRUE(on_page(app_page, element)) << url();
    run("window.cvMark = 'kept';");
    const std::size_t finished = finished_loads();
    run("location.href = '" + outside + "';");
    ASSERT_TRUE(wait_until([&] { return launches() == std::vector<std::string>{outside}; }));
    ASSERT_TRUE(load_ended_since(finished));
    run("var f = document.createElement('iframe'); f.src = '" + outside + "'; document.body.appendChild(f);");
    const std::string path = outside.substr(outside.find("/__"));
    ASSERT_TRUE(wait_until([&] { return requested(OUTSIDE_HOST) == std::vector<std::string>{path}; }))
        << ::testing::PrintToString(requested(OUTSIDE_HOST));
    ASSERT_TRUE(wait_until([&] { return shell_->messages().count("cacheable frame " + outside) == 1; }));
    EXPECT_EQ(launches(), std::vector<std::string>{outside});
    EXPECT_EQ(asked(outside), 1u);
    expect_page_kept(app_page);
  }
};

TEST_F(AFrameOfARefusedUrl, OverHttp) {
  refuse_then_frame(HTTP_APP + "/cases/42", "case", HTTP_OUTSIDE + "/__cacheable?case=refused-frame-http");
}

TEST_F(AFrameOfARefusedUrl, OverHttps) {
  refuse_then_frame(std::string(ORIGIN) + "/cases/42", "case",
                    HTTPS_OUTSIDE + "/__cacheable?case=refused-frame-https");
}

// ---- a third party's blob: document -------------------------------------------

TEST_F(NavigationEndToEndChild, AThirdPartyFramesBlobDocumentNeverOwnsTheWindow) {
  // The outside frame makes a blob: document of its own and takes the top to
  // it through a link of its own, clicked with the real pointer: not loaded,
  // and nothing is handed out (no outside program can open it).
  const std::string script =
      "var u = URL.createObjectURL(new Blob(['<title>third party blob</title><script>"
      "if (window.chrome && window.chrome.webview) window.chrome.webview.postMessage(\"blob top \" + "
      "(window.top === window) + \" \" + document.URL);<\\/script>'], {type: 'text/html'}));"
      "var a = document.createElement('a'); a.href = u; a.target = '_top'; a.textContent = 'blob';"
      "a.style = 'position:fixed;inset:0'; document.body.appendChild(a);"
      "window.chrome.webview.postMessage('blob link ' + u);";
  const std::string third = HTTPS_OUTSIDE + "/__script?src=" + encode(script);
  const std::string framing = std::string(ORIGIN) + "/cases/framing?src=" + encode(third);
  go(framing);
  ASSERT_TRUE(on_page(framing, "framing")) << url();
  ASSERT_TRUE(wait_until([&] { return shell_->messages().count_prefix("blob link blob:") == 1; }));
  std::string blob;
  for (const auto& m : shell_->messages().get()) {
    if (m.starts_with("blob link ")) blob = m.substr(10);
  }
  ASSERT_TRUE(blob.starts_with("blob:" + HTTPS_OUTSIDE + "/")) << blob;
  run("window.cvMark = 'kept';");
  const std::size_t finished = finished_loads();
  pointer_click("framed");
  ASSERT_TRUE(wait_until([&] { return asked(blob) == 1; })) << ::testing::PrintToString(shell_->traces().get());
  ASSERT_TRUE(load_ended_since(finished));
  expect_page_kept(framing);
  EXPECT_EQ(shell_->messages().count_prefix("blob top "), 0u);
  EXPECT_TRUE(launches().empty());
}

TEST(NavigationEndToEnd, InANetworkNamespaceWithTheRealEngine) {
  if (std::getenv(CHILD_VARIABLE) != nullptr) GTEST_SKIP();
  if (::geteuid() != 0 ||
      std::system("command -v ip >/dev/null 2>&1 && command -v Xvfb >/dev/null 2>&1 && "
                  "command -v xdotool >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root, iproute2, Xvfb and xdotool";
  }
  gt::TempDir dir;
  const std::filesystem::path source = CORVELLE_SOURCE_DIR;
  const std::string ca_dir = (dir.path() / "ca").string();
  ASSERT_EQ(std::system(("bash '" + (source / "tests/fixtures/make_test_ca.sh").string() + "' '" + ca_dir + "' " +
                         std::string(APP_HOST) + " " + OUTSIDE_HOST + " >/dev/null")
                            .c_str()),
            0);
  const std::string name = "corvelle-nave2e-" + std::to_string(::getpid());
  // The child suite in one process: one shell for all its scenarios.
  const std::string command = "bash '" + (source / "tests/e2e/netns.sh").string() + "' run " + name + " '" +
                              ca_dir + "/ca.pem' " + std::string(APP_HOST) + " " + OUTSIDE_HOST + " -- env " +
                              CHILD_VARIABLE + "='" + ca_dir + "' '" + gt::self_path() +
                              "' '--gtest_filter=NavigationEndToEndChild.*:CachedOutsidePage.*:AFrameOfARefusedUrl.*'"
                              " --gtest_brief=1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the end-to-end test inside the namespace failed (its output is above)";
}

}  // namespace
}  // namespace corvelle::navigation
