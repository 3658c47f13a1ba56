// The update check flow and its schedule: an application with the dialog
// and updater services on the fake layer, the local update server, installers
// signed by the minisign tool. The schedule runs in virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "config/built_in_context.h"
#include "fixtures.h"
#include "framework/app.h"
#include "framework/runtime.h"
#include "platform/fake/fake_platform.h"
#include "services/message_dialog.h"
#include "support/trace.h"
#include "updater/check_flow.h"
#include "updater/schedule.h"
#include "updater/updater_service.h"

namespace corvelle::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::OsResult;
using testing::TestSigner;
using testing::UpdateServer;

// The custom button ids of the offer dialog ({1000, "Update now"} and {1001, "Later"}, as
// UpdateDeclined checks). Tests queue them or answer open dialogs with them as results.
constexpr int UPDATE_NOW = 1000;
constexpr int LATER = 1001;

// notes_block gives "" for absent or blank notes, and otherwise "\n\n" plus the trimmed text.
// Trimming removes Unicode spaces at both ends (no-break, ideographic, em, line separator, next
// line) but not the zero-width space U+200B. Inner blank lines and inner indentation stay as they
// are.
TEST(Notes, WhiteSpaceTrimming) {
  struct Case {
    std::optional<std::string> notes;
    std::string block;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {" \n\t\r\v\f", ""},
      {"\u00A0\u3000 \u2028\u0085", ""},
      {"  Fixes.\n", "\n\nFixes."},
      {"\u3000\u2003Line one\n\n  line two\u00A0\u205F", "\n\nLine one\n\n  line two"},
      {"\u200B zero-width is no space", "\n\n\u200B zero-width is no space"},
      {"caf\u00E9", "\n\ncaf\u00E9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notes_block(c.notes), c.block) << c.notes.value_or("<none>");
  }
  // update_available_message puts the notes block between the availability sentence and the
  // restart sentence. With blank notes, the two sentences are joined by a single blank line.
  AvailableUpdate update;
  update.version = "1.5.0";
  update.current_version = "1.4.0";
  update.notes = " \u00A0 ";
  EXPECT_EQ(
      update_available_message(update),
      "Corvelle 1.5.0 is available (you have 1.4.0).\n\nThe app will restart after installing.");
  update.notes = "\n Faster start.\n";
  EXPECT_EQ(
      update_available_message(update),
      "Corvelle 1.5.0 is available (you have 1.4.0).\n\nFaster start.\n\nThe app will restart "
      "after installing.");
}

// progress_line adds `chunk` to the counter it gets by reference and returns a line when that
// chunk reached or crossed a multiple of 2 MiB (2,097,152), or when the total was reached. In the
// loop, the 2nd and 4th MiB chunks land on 2,097,152 and 4,194,304, and the last brings 4,194,304
// + 805,696 = 5,000,000.
TEST(Progress, LinesOnTwoMebibyteSteps) {
  std::uint64_t downloaded = 0;
  std::vector<std::string> lines;
  // Only `downloaded` carries the running count from one call to the next; the loop never adds to
  // it itself.
  for (std::size_t chunk : {1'048'576u, 1'048'576u, 1'048'576u, 1'048'576u, 805'696u}) {
    if (auto line = progress_line(downloaded, chunk, 5'000'000)) lines.push_back(*line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"update: 2097152/5000000 bytes",
                                             "update: 4194304/5000000 bytes",
                                             "update: 5000000/5000000 bytes"}));
  struct Case {
    std::uint64_t before;
    std::size_t chunk;
    bool line;
  };
  // Each case ends at before + chunk and measures how far past the last 2 MiB multiple that is. A
  // line comes only when the chunk is longer than that distance, or lands exactly on the multiple.
  // For example, 2,097,142 + 15 ends 5 past, and 15 > 5.
  const Case cases[] = {
      {0, 2'097'152, true},        // a chunk of 2 MiB always gives one
      {123, 3'000'000, true},      // so does a longer one
      {2'097'152 - 10, 15, true},  // ends 5 bytes past: longer than 5
      {2'097'152 + 5, 5, false},   // ends 10 bytes past: not longer than 10
      {2'097'152 + 5, 10, false},  // ends 15 bytes past: not longer than 15
      {2'097'152 - 3, 8, true},    // ends 5 bytes past: 8 is longer than 5
      {2'097'152 - 1, 1, true},    // lands on the multiple
  };
  for (const Case& c : cases) {
    // A copy, so each case starts from its own count.
    std::uint64_t bytes = c.before;
    EXPECT_EQ(progress_line(bytes, c.chunk, 999'999'999).has_value(), c.line)
        << c.before << "+" << c.chunk;
  }
  // No announced total: no line, not even at the end.
  std::uint64_t none = 0;
  EXPECT_FALSE(progress_line(none, 5'000'000, std::nullopt).has_value());
}

// ---------------------------------------------------------------------------

json manifest_for(const UpdateServer& server, std::string_view version, std::string_view signature,
                  std::string_view installer_path = "/Corvelle-setup.exe") {
  // The notes carry leading spaces and a trailing newline, so the offer shows them trimmed as
  // "Faster start.". The manifest has one windows-x86_64 entry, pointing at the installer on this
  // server.
  return {{"version", version},
          {"notes", "  Faster start.\n"},
          {"platforms",
           {{"windows-x86_64", {{"url", server.url(installer_path)}, {"signature", signature}}}}}};
}

// One update server and one signer serve the whole suite. Each test gets a fresh fake platform,
// app, temp folder and trace list. Installers and signatures are remade for every test.
class FlowTest : public ::testing::Test {
 protected:
  // Without minisign, neither object is made, and SetUp then skips every test by finding
  // shared_server null.
  static void SetUpTestSuite() {
    if (!testing::minisign_available()) return;
    shared_server = new UpdateServer();
    signer = new TestSigner();
  }
  static void TearDownTestSuite() {
    delete shared_server;
    delete signer;
    shared_server = nullptr;
  }

  // The request log is emptied so that request_targets counts only this test's requests. The
  // routes are reset to the good 1.5.0 manifest and its installer, so each test starts from them.
  void SetUp() override {
    if (shared_server == nullptr) GTEST_SKIP() << "minisign is not installed";
    server().clear_requests();
    // The sink is called from the app's threads while the test thread reads `traces`, hence the
    // mutex.
    set_trace_sink([this](std::string_view line) {
      std::lock_guard lock(trace_mutex);
      traces.emplace_back(line);
    });
    // Downloads land in `temp`, which the oversized-body test checks is still empty.
    fake->set_temp_folder(temp.path());
    // 300,000 bytes beginning with "MZ"; that size is what the progress line "update:
    // 300000/300000 bytes" reports at the end of the download.
    installer = std::vector<std::uint8_t>(300'000, 0x11);
    installer[0] = 'M';
    installer[1] = 'Z';
    // Signed in the default hashed form.
    signature = signer->sign(installer);
    server().set_routes(
        {{"/latest.json", {{"body", manifest_for(server(), "1.5.0", signature).dump()}}},
         {"/Corvelle-setup.exe", server().file_route(installer, "setup.exe")}});
  }

  // The platform is asked to exit first so that run_return ends and the loop thread can be joined
  // before the app is destroyed. The trace sink captures `this`, so it is cleared.
  // update_in_progress is a process-wide flag; clearing it keeps a test that set it or failed
  // while holding it from making later checks return at once.
  void TearDown() override {
    if (loop.joinable()) {
      (void)fake->request_exit(0);
      loop.join();
    }
    app.reset();
    set_trace_sink({});
    update_in_progress().store(false);
  }

  UpdateServer& server() { return *shared_server; }

  // With no endpoints given, the only endpoint is this server's manifest. The key is the suite
  // signer's, so installers it signs verify.
  json updater_settings(std::vector<std::string> endpoints = {}) {
    if (endpoints.empty()) endpoints = {server().url("/latest.json")};
    return {{"endpoints", endpoints},
            {"pubkey", signer->public_key_base64()},
            {"windows", {{"installMode", "passive"}}}};
  }

  // Builds an app with the dialog and updater plugins on the fake platform. The package version
  // defaults to 1.4.0, so the default 1.5.0 manifest is newer. The app then runs on `loop`, and
  // the call returns once the fake reports it running.
  void start_app(json settings, std::string_view version = "1.4.0") {
    auto context = std::make_shared<BuiltInContext>();
    context->package_info.name = "Corvelle";
    context->package_info.version = semver::parse_version(version).value();
    framework::FrameworkSettings framework_settings;
    framework_settings.product_name = "Corvelle";
    framework_settings.plugin_settings["updater"] = std::move(settings);
    auto builder = framework::AppBuilder::with_defaults();
    builder.register_plugin(std::string(services::DIALOG_SERVICE_NAME),
                            std::make_shared<services::DialogService>());
    builder.register_plugin(std::string(UPDATER_SERVICE_NAME), std::make_shared<UpdaterService>());
    auto built = framework::build_app_with_settings(std::move(builder),
                                                    std::move(framework_settings), context, fake);
    ASSERT_TRUE(built.ok()) << built.error().text();
    app.emplace(std::move(built).value());
    // run_return blocks until an exit is requested; TearDown or the refused case joins it.
    loop = std::thread([this] { (void)app->run_return({}); });
    fake->wait_until_running();
  }

  const framework::AppContext& context() { return app->context(); }

  // One run of check_for_updates on the application's runtime; the future is
  // ready when it has ended.
  std::shared_future<void> start_check(UserInitiated user_initiated) {
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> ended = done->get_future().share();
    framework::spawn_detached(
        context(),
        [](framework::AppContext app, UserInitiated ui,
           std::shared_ptr<std::promise<void>> done) -> asio::awaitable<void> {
          co_await check_for_updates(app, ui);
          done->set_value();
        }(context(), user_initiated, done));
    return ended;
  }

  // Blocks until the check has ended, failing the test after 60 s.
  void run_check(UserInitiated user_initiated) {
    auto ended = start_check(user_initiated);
    ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
  }

  // Waits (in real time, at most 30 s) until `count` dialogs have been shown.
  void wait_dialogs(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (fake->dialogs().size() < count) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no dialog " << count;
      std::this_thread::sleep_for(2ms);
    }
  }

  // The update path's lines.
  std::vector<std::string> trace_lines() {
    std::lock_guard lock(trace_mutex);
    std::vector<std::string> lines;
    for (const auto& line : traces) {
      if (line.starts_with("update")) lines.push_back(line);
    }
    return lines;
  }
  // The "target" of each logged request, in arrival order.
  std::vector<std::string> request_targets() {
    std::vector<std::string> out;
    for (const auto& r : server().requests()) out.push_back(r["target"]);
    return out;
  }

  // Replaced by a new fake in the refused failure case, which starts a second app.
  std::shared_ptr<platform::fake::FakePlatform> fake =
      std::make_shared<platform::fake::FakePlatform>();
  std::optional<framework::App> app;
  std::thread loop;
  testing::TempFolder temp;
  std::mutex trace_mutex;
  std::vector<std::string> traces;
  std::vector<std::uint8_t> installer;
  std::string signature;
  // Static, so one server process and key pair last across every test of the suite.
  static UpdateServer* shared_server;
  static TestSigner* signer;
};
UpdateServer* FlowTest::shared_server = nullptr;
TestSigner* FlowTest::signer = nullptr;

// The request limit is 20 s. The other options come from the running app: the product name, the
// package version, the fake's command line, the configured key, a before-exit hook and the NSIS
// bundle kind.
TEST_F(FlowTest, ShippedOptionsCarryTheTwentySecondLimit) {
  start_app(updater_settings());
  EXPECT_EQ(UPDATE_REQUEST_TIMEOUT, 20s);
  const UpdaterOptions options = updater_options_for_check(context());
  ASSERT_TRUE(options.request_time_limit.has_value());
  EXPECT_EQ(*options.request_time_limit, 20s);
  EXPECT_EQ(options.product_name, "Corvelle");
  EXPECT_EQ(options.current_version.to_string(), "1.4.0");
  EXPECT_EQ(options.launch_args, fake->command_line_arguments());
  EXPECT_EQ(options.settings.pubkey, signer->public_key_base64());
  EXPECT_TRUE(options.before_exit);
  EXPECT_EQ(options.bundle, BundleKind::nsis);
}

// Build fails for an http endpoint; the error comes from the plugin's initialization.
TEST(UpdaterServiceSetup, InsecureEndpointFailsTheBuild) {
  auto builder = framework::AppBuilder::with_defaults();
  builder.register_plugin(std::string(UPDATER_SERVICE_NAME), std::make_shared<UpdaterService>());
  framework::FrameworkSettings settings;
  settings.plugin_settings["updater"] = {
      {"endpoints", {"http://corvelle.test/downloads/latest.json"}}, {"pubkey", "key"}};
  auto built = framework::build_app_with_settings(std::move(builder), settings, nullptr,
                                                  std::make_shared<platform::fake::FakePlatform>());
  ASSERT_TRUE(built.has_error());
  EXPECT_EQ(
      built.error().text(),
      "failed to initialize plugin `updater`: The configured updater endpoint must use a secure "
      "protocol like `https`.");
}

// A manifest with the current version: a periodic run shows nothing and traces nothing. A
// user-started run shows the "latest version" dialog and holds the flag until it is answered.
TEST_F(FlowTest, NoUpdate) {
  server().set_routes(
      {{"/latest.json", {{"body", manifest_for(server(), "1.4.0", signature).dump()}}}});
  start_app(updater_settings());
  run_check(UserInitiated::no);
  EXPECT_TRUE(fake->dialogs().empty());
  EXPECT_FALSE(update_in_progress().load());
  EXPECT_TRUE(trace_lines().empty());

  auto ended = start_check(UserInitiated::yes);
  wait_dialogs(1);
  // The flag is held while the dialog is open.
  EXPECT_TRUE(update_in_progress().load());
  const auto dialog = fake->dialogs()[0].config;
  EXPECT_EQ(dialog.window_title, "Corvelle");
  EXPECT_EQ(dialog.content, "Corvelle 1.4.0 is the latest version.");
  EXPECT_EQ(dialog.main_icon, platform::TaskDialogIcon::information);
  EXPECT_EQ(dialog.common_buttons, platform::TDCBF_OK_BUTTON);
  fake->answer_dialog(0, platform::DIALOG_ID_OK);
  ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(update_in_progress().load());
}

// Each answer counts as a decline: "Later", Cancel, and a dialog that failed with an OS error.
// Every run fetches only the manifest, shows the offer once and traces one offer line. The flags
// value is compared as a whole.
TEST_F(FlowTest, UpdateDeclined) {
  start_app(updater_settings());
  for (OsResult<int> answer : {OsResult<int>(LATER), OsResult<int>(platform::DIALOG_ID_CANCEL),
                               OsResult<int>(make_error(platform::os_error(1400)))}) {
    fake->queue_dialog_answer(answer);
    run_check(UserInitiated::no);
  }
  const auto dialogs = fake->dialogs();
  ASSERT_EQ(dialogs.size(), 3u);
  const auto& config = dialogs[0].config;
  EXPECT_EQ(config.window_title, "Update available");
  EXPECT_EQ(config.content,
            "Corvelle 1.5.0 is available (you have 1.4.0).\n\nFaster start.\n\nThe app will "
            "restart after "
            "installing.");
  EXPECT_EQ(config.flags, 16777224u);
  EXPECT_EQ(config.main_icon, platform::TaskDialogIcon::information);
  EXPECT_EQ(config.common_buttons, 0u);
  EXPECT_EQ(config.buttons,
            (std::vector<platform::TaskDialogButton>{{1000, "Update now"}, {1001, "Later"}}));
  // Nothing downloaded; the one line of each run is the offer.
  EXPECT_EQ(request_targets(), (std::vector<std::string>(3, "/latest.json")));
  EXPECT_EQ(trace_lines(), (std::vector<std::string>(3, "update available: 1.4.0 → 1.5.0")));
  EXPECT_FALSE(update_in_progress().load());
  EXPECT_TRUE(fake->shell_executes().empty());
}

// Every argument after the executable path is passed to the installer, quoted, after /ARGS. The
// download is saved under the name Corvelle-<version>-installer.exe and deleted when the start
// fails. The failure then shows as a warning and as the last trace line.
TEST_F(FlowTest, UpdateAcceptedDownloadsVerifiesAndStartsTheInstaller) {
  fake->set_command_line(
      {"C:\\Program Files\\Corvelle\\Corvelle.exe", "corvelle://cases/7?tab=notes"});
  // The recorded start fails, so the process stays to be looked at.
  fake->fail_shell_execute(platform::os_error(platform::OS_ERROR_ACCESS_DENIED));
  start_app(updater_settings());
  fake->queue_dialog_answer(UPDATE_NOW);
  // Closes the warning dialog that follows the failed start, so run_check can end.
  fake->queue_dialog_answer(platform::DIALOG_ID_OK);
  run_check(UserInitiated::yes);
  EXPECT_EQ(request_targets(), (std::vector<std::string>{"/latest.json", "/Corvelle-setup.exe"}));
  const auto starts = fake->shell_executes();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].verb, "open");
  EXPECT_EQ(starts[0].parameters, "/P /UPDATE /R /ARGS \"corvelle://cases/7?tab=notes\"");
  EXPECT_EQ(fs::path(starts[0].file).filename(), "Corvelle-1.5.0-installer.exe");
  EXPECT_FALSE(fs::exists(starts[0].file));  // removed after the failed start
  const auto dialogs = fake->dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].config.content,
            "Could not check for updates.\n\n" +
                platform::os_error(platform::OS_ERROR_ACCESS_DENIED).text());
  EXPECT_EQ(dialogs[1].config.main_icon, platform::TaskDialogIcon::warning);
  EXPECT_EQ(dialogs[1].config.window_title, "Corvelle");
  const auto lines = trace_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "update available: 1.4.0 → 1.5.0");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "update: 300000/300000 bytes"), lines.end());
  EXPECT_EQ(lines.back(),
            "update check failed: " + platform::os_error(platform::OS_ERROR_ACCESS_DENIED).text());
}

// The threadsafe style runs the death test's block in a fresh run of the test binary, which suits
// an app with threads. The block passes only if the started installer ends the process with code 0
// and the fake prints its exit_process message. Exit code 3 marks a run that returned instead.
TEST_F(FlowTest, StartedInstallerEndsTheProcessWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start_app(updater_settings());
        fake->queue_dialog_answer(UPDATE_NOW);
        run_check(UserInitiated::no);
        std::_Exit(3);  // not reached: the start ends the process
      },
      ::testing::ExitedWithCode(0), "fake platform: exit_process\\(0\\)");
}

// One way a check can fail, for the periodic and the user-started runs alike.
struct FailureCase {
  std::string name;
  json routes;           // replaces the default routes (empty: keep them)
  bool refused = false;  // the endpoint is a port nobody listens on
  bool accept = false;   // answer "Update now"
  std::string text;      // the error's display text ("" : only its start below)
  std::string text_start;
};

// A periodic run that fails shows nothing beyond the offer. A user-started one adds a warning
// whose text also ends the trace, and the flag is already clear while the warning is open. Nothing
// is ever started.
TEST_F(FlowTest, FailuresShowNothingPeriodicallyAndAWarningWhenAsked) {
  const std::string good_manifest = manifest_for(server(), "1.5.0", signature).dump();
  TestSigner other;
  // One archive, signed and served: two builds of it may differ in their
  // entries' times.
  const auto archive_without_installer = testing::make_zip({{"SETUP.EXE", "MZ"}});
  // Only the archive and "other key" cases mention `other` or the archive; every case keeps the
  // suite signer's public key in the settings.
  const std::vector<FailureCase> cases = {
      {"404 manifest",
       {{"/other", {{"body", "x"}}}},
       false,
       false,
       "Could not fetch a valid release JSON from the remote",
       ""},
      {"broken manifest",
       {{"/latest.json", {{"body", "{\"version\": \"1.5.0\"}"}}}},
       false,
       false,
       "the `url` field was not set on the updater response",
       ""},
      {"not JSON",
       {{"/latest.json", {{"body", "<html>"}}}},
       false,
       false,
       "",
       "the response body of"},
      {"download 404",
       {{"/latest.json",
         {{"body", manifest_for(server(), "1.5.0", signature, "/gone.exe").dump()}}}},
       false,
       true,
       "`Download request failed with status: 404 Not Found`",
       ""},
      {"other key",
       {{"/latest.json", {{"body", manifest_for(server(), "1.5.0", other.sign(installer)).dump()}}},
        {"/Corvelle-setup.exe", server().file_route(installer, "setup.exe")}},
       false,
       true,
       "The signature was created with a different key than the one provided",
       ""},
      {"no installer in archive",
       {{"/latest.json",
         {{"body", manifest_for(server(), "1.5.0",
                                signer->sign(archive_without_installer), "/a.zip")
                       .dump()}}},
        {"/a.zip", server().file_route(archive_without_installer, "a.zip")}},
       false,
       true,
       "binary for the current target not found in the archive",
       ""},
      {"refused", {}, true, false, "", "request to https://127.0.0.1:"},
  };
  // Made once, before the loop, and used only by the refused case.
  const std::string refused_url =
      "https://127.0.0.1:" + std::to_string(testing::refused_port()) + "/latest.json";
  start_app(updater_settings({server().url("/latest.json")}));
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.routes.empty()) server().set_routes(c.routes);
    // The endpoint lives in the settings, so a new app on a new fake is needed. The temp folder is
    // set again on the new fake.
    if (c.refused) {
      // A second application with the refused endpoint.
      (void)fake->request_exit(0);
      loop.join();
      app.reset();
      fake = std::make_shared<platform::fake::FakePlatform>();
      fake->set_temp_folder(temp.path());
      start_app(updater_settings({refused_url}));
    }
    // The fake keeps its dialogs across cases, so counts are taken relative to this. After the
    // refused case's new fake, this is 0.
    const std::size_t before = fake->dialogs().size();
    // Periodic: nothing shown but the offer (answered "Update now" where the
    // failure comes later).
    if (c.accept) fake->queue_dialog_answer(UPDATE_NOW);
    run_check(UserInitiated::no);
    EXPECT_EQ(fake->dialogs().size(), before + (c.accept ? 1 : 0));
    EXPECT_FALSE(update_in_progress().load());
    // User-started: the warning dialog, with the flag already cleared.
    if (c.accept) fake->queue_dialog_answer(UPDATE_NOW);
    auto ended = start_check(UserInitiated::yes);
    // With accept: the periodic offer, the user-started offer and the warning make 3. Without it,
    // only the warning appears.
    wait_dialogs(before + (c.accept ? 3 : 1));
    const auto dialogs = fake->dialogs();
    const auto& warning = dialogs.back().config;
    EXPECT_FALSE(update_in_progress().load());
    EXPECT_EQ(warning.main_icon, platform::TaskDialogIcon::warning);
    EXPECT_EQ(warning.window_title, "Corvelle");
    EXPECT_EQ(warning.common_buttons, platform::TDCBF_OK_BUTTON);
    const std::string prefix = "Could not check for updates.\n\n";
    ASSERT_TRUE(warning.content.starts_with(prefix)) << warning.content;
    const std::string text = warning.content.substr(prefix.size());
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    if (!c.text_start.empty()) {
      EXPECT_TRUE(text.starts_with(c.text_start)) << text;
    }
    EXPECT_EQ(trace_lines().back(), "update check failed: " + text);
    // The warning is the last dialog; answering it lets the check end.
    fake->answer_dialog(dialogs.size() - 1, platform::DIALOG_ID_OK);
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(fake->shell_executes().empty());
  }
}

// Limits in the messages: 1,048,576 bytes for the manifest and 1,073,741,824 for the installer. A
// body that is endless or chunked past the limit fails while it is read. A Content-Length above
// the limit fails before the body is read, even when the real body is only "MZ".
TEST_F(FlowTest, EndlessAndOversizedBodiesEndTheCheckAndTheShellGoesOn) {
  // One byte over the manifest limit.
  const std::vector<std::uint8_t> long_manifest(MANIFEST_SIZE_LIMIT + 1, ' ');
  const json good_routes = {
      {"/latest.json", {{"body", manifest_for(server(), "1.5.0", signature).dump()}}},
      {"/Corvelle-setup.exe", server().file_route(installer, "setup.exe")}};
  struct Case {
    std::string name;
    json routes;
    bool accept;  // the failure comes with the download
    std::string text_end;
  };
  const std::vector<Case> cases = {
      {"endless manifest",
       {{"/latest.json", {{"mode", "endless"}}}},
       false,
       "failed: the response body is longer than 1048576 bytes"},
      {"manifest past the bound",
       {{"/latest.json", server().file_route(long_manifest, "long.json", {{"mode", "chunked"}})}},
       false,
       "failed: the response body is longer than 1048576 bytes"},
      {"manifest announced past the bound",
       {{"/latest.json", server().file_route(long_manifest, "long.json")}},
       false,
       "failed: the response announces a body of 1048577 bytes, more than 1048576"},
      {"installer announced past the bound",
       {{"/latest.json", {{"body", manifest_for(server(), "1.5.0", signature).dump()}}},
        {"/Corvelle-setup.exe",
         {{"mode", "content_length"}, {"content_length", "1073741825"}, {"body", "MZ"}}}},
       true,
       "failed: the response announces a body of 1073741825 bytes, more than 1073741824"},
  };
  start_app(updater_settings());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().set_routes(c.routes);
    const std::size_t before = fake->dialogs().size();
    if (c.accept) fake->queue_dialog_answer(UPDATE_NOW);
    auto ended = start_check(UserInitiated::yes);
    // With accept, the offer plus the warning.
    wait_dialogs(before + (c.accept ? 2 : 1));
    const auto dialogs = fake->dialogs();
    const std::string& content = dialogs.back().config.content;
    EXPECT_TRUE(content.starts_with("Could not check for updates.\n\nreading the response body of"))
        << content;
    EXPECT_TRUE(content.ends_with(c.text_end)) << content;
    fake->answer_dialog(dialogs.size() - 1, platform::DIALOG_ID_OK);
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(update_in_progress().load());
    // Nothing written, nothing started.
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_TRUE(fake->shell_executes().empty());
  }
  // The shell goes on: the next check offers the update.
  server().set_routes(good_routes);
  fake->queue_dialog_answer(LATER);
  run_check(UserInitiated::no);
  EXPECT_EQ(fake->dialogs().back().config.window_title, "Update available");
}

// The failure warning is shown after the flag is cleared. So a second user-started check runs to
// its own dialog while the first dialog is still open; they are answered in reverse order.
TEST_F(FlowTest, ARunWhileTheFailureDialogIsOpenProceeds) {
  server().set_routes({{"/latest.json", {{"body", "not json"}}}});
  start_app(updater_settings());
  auto failing = start_check(UserInitiated::yes);
  wait_dialogs(1);
  server().set_routes(
      {{"/latest.json", {{"body", manifest_for(server(), "1.4.0", signature).dump()}}}});
  auto second = start_check(UserInitiated::yes);
  wait_dialogs(2);
  EXPECT_EQ(fake->dialogs()[1].config.content, "Corvelle 1.4.0 is the latest version.");
  fake->answer_dialog(1, platform::DIALOG_ID_OK);
  fake->answer_dialog(0, platform::DIALOG_ID_OK);
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(failing.wait_for(30s), std::future_status::ready);
}

// While the periodic offer is open, the flag is held. The user-started and periodic runs then
// return without a request, a dialog or a trace line.
TEST_F(FlowTest, ConcurrentRunsOnlyOneProceeds) {
  start_app(updater_settings());
  auto first = start_check(UserInitiated::no);
  wait_dialogs(1);
  // While the offer is open, further runs return at once.
  run_check(UserInitiated::yes);
  run_check(UserInitiated::no);
  EXPECT_EQ(fake->dialogs().size(), 1u);
  EXPECT_EQ(request_targets().size(), 1u);
  EXPECT_TRUE(update_in_progress().load());
  fake->answer_dialog(0, LATER);
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(update_in_progress().load());
  EXPECT_EQ(trace_lines().size(), 1u);
}

// ---------------------------------------------------------------------------
// The schedule, in virtual time.

TEST_F(FlowTest, PeriodicChecksAtEightSecondsThenADayAfterEachEnded) {
  start_app(updater_settings());
  auto& clock = fake->fake_clock();
  const platform::Instant start = clock.now();
  spawn_check_for_updates_periodically(context());
  // The schedule arms its timer on another thread, so the test waits for it before reading
  // deadlines.
  clock.wait_for_pending_timers(1);
  EXPECT_EQ(clock.pending_deadlines(), std::vector<platform::Instant>{start + 8s});

  clock.advance(7s);
  EXPECT_TRUE(server().requests().empty());
  clock.advance(1s);
  wait_dialogs(1);  // the first check, at 8 s, offers the update
  EXPECT_EQ(request_targets().size(), 1u);

  // The dialog stays open for 10 minutes, then "Later".
  clock.advance(10min);
  EXPECT_TRUE(clock.pending_deadlines().empty());
  fake->answer_dialog(0, LATER);
  clock.wait_for_pending_timers(1);
  EXPECT_EQ(clock.pending_deadlines(),
            std::vector<platform::Instant>{start + 8s + 10min + 86'400s});

  clock.advance(86'400s - 1s);
  EXPECT_EQ(fake->dialogs().size(), 1u);
  EXPECT_EQ(request_targets().size(), 1u);
  clock.advance(1s);
  wait_dialogs(2);
  EXPECT_EQ(request_targets().size(), 2u);
  fake->answer_dialog(1, LATER);
  clock.wait_for_pending_timers(1);
  EXPECT_EQ(clock.pending_deadlines(),
            std::vector<platform::Instant>{start + 8s + 10min + 2 * 86'400s});
}

// A run skipped because the flag is set, and a run that fails with status 500, both show nothing.
// Each then schedules the next one a day later.
TEST_F(FlowTest, FailedAndSkippedPeriodicChecksWaitADay) {
  server().set_routes({{"/latest.json", {{"status", 500}}}});
  start_app(updater_settings());
  auto& clock = fake->fake_clock();
  const platform::Instant start = clock.now();
  // A check in progress elsewhere makes the first periodic one return at once.
  update_in_progress().store(true);
  spawn_check_for_updates_periodically(context());
  clock.wait_for_pending_timers(1);
  clock.advance(8s);
  clock.wait_for_pending_timers(1);
  EXPECT_EQ(clock.pending_deadlines(), std::vector<platform::Instant>{start + 8s + 86'400s});
  EXPECT_TRUE(server().requests().empty());
  update_in_progress().store(false);

  // The failing one shows nothing and waits a day too.
  clock.advance(86'400s);
  clock.wait_for_pending_timers(1);
  EXPECT_EQ(request_targets().size(), 1u);
  EXPECT_TRUE(fake->dialogs().empty());
  EXPECT_EQ(clock.pending_deadlines(), std::vector<platform::Instant>{start + 8s + 2 * 86'400s});
}

// A 204 answer counts as no update and gives the "latest version" dialog. A sleep of UINT64_MAX
// seconds plus 999,999,999 ns does not overflow; its deadline is capped at 946,080,000 s after
// now.
TEST_F(FlowTest, OnDemandCheckAndSleepOverflow) {
  server().set_routes({{"/latest.json", {{"status", 204}}}});
  start_app(updater_settings());
  fake->queue_dialog_answer(platform::DIALOG_ID_OK);
  spawn_check_for_updates_now(context());
  wait_dialogs(1);
  EXPECT_EQ(fake->dialogs()[0].config.content, "Corvelle 1.4.0 is the latest version.");

  auto& clock = fake->fake_clock();
  auto& runtime = framework::init_async_runtime_once(context());
  // Waits for the check's work to finish so `now` is read after the check has run.
  runtime.wait_until_idle();
  const platform::Instant now = clock.now();
  runtime.spawn(sleep_for(runtime, SleepDuration{UINT64_MAX, 999'999'999}));
  clock.wait_for_pending_timers(1);
  EXPECT_EQ(clock.pending_deadlines(), std::vector<platform::Instant>{now + 946'080'000s});
}

}  // namespace
}  // namespace corvelle::updater
