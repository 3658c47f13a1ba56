// The page scripts: their order in a web view, the filled templates, and
// their behaviour in a JavaScript engine (Node, through
// page_scripts_harness.js, with a stand-in for the page's global object).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/embedded_scripts.h"
#include "bridge/page_scripts.h"
#include "bridge_app.h"

namespace corvelle::bridge {
namespace {

// A service with a page script, registered after the notification service.
class DialogStandIn final : public framework::Service {
 public:
  // Hands back dialog_page_script() whatever the context holds. The order test expects it wrapped
  // by wrap_plugin_script and placed right after the notification service's script.
  std::optional<std::string> page_script(const framework::AppContext&) override {
    return dialog_page_script();
  }
};

// Adds two plugins to the base fixture's app: a dialog service that has a page script, and an
// updater registered with a null service, which adds nothing to the expected list below.
class PageScriptOrderTest : public testing::BridgeAppTest {
 protected:
  void add_services(framework::AppBuilder& builder) override {
    builder.register_plugin("dialog", std::make_shared<DialogStandIn>());
    builder.register_plugin("updater", nullptr);
  }
};

TEST_F(PageScriptOrderTest, TheWebViewGetsTheScriptsInTheirOrder) {
  // Starts from the main window's settings but relabels the window, so the metadata script must
  // carry "second" for both arguments rather than "main".
  framework::WebWindowBuilder builder = framework::prepare_web_window(
      context(), *find_window_settings(context().config().app_settings, "main")).value();
  builder.label = "second";
  // The shell's script goes in with the flag set to true, which is why the frame check further
  // down stops before the last script.
  builder.add_init_script("/* the shell's page script */", true);
  ASSERT_TRUE(framework::build_web_window(context(), std::move(builder)).ok());
  // The test waits for the fake to settle, then reads the last web view id as the window just
  // built.
  fake->wait_until_idle();
  auto view = fake->web_view(fake->web_view_ids().back());
  ASSERT_TRUE(view);
  const auto& scripts = view->options.init_scripts;

  // The bridge's fixed scripts come first. Each service's page script follows in registration
  // order, wrapped in its own function. The framework plugin scripts come next, unwrapped, and the
  // shell's script is last.
  std::vector<std::string> expected = {
      web_message_script(),
      bootstrap_script(),
      process_invoke_script(),
      metadata_script("second", "second"),
      core_bundle_script(PageBridgePattern::brownfield, PrototypeFreezing::off,
                         platform::CustomProtocolUrlForm::own_scheme),
      wrap_plugin_script(notification_page_script(NotificationPlatform::windows)),
      wrap_plugin_script(dialog_page_script()),
  };
  for (auto& script : framework_plugin_scripts()) expected.push_back(script);
  expected.push_back("/* the shell's page script */");
  // Sizes are checked first so the indexed loop cannot read past either list, and SCOPED_TRACE
  // names the failing index.
  ASSERT_EQ(scripts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(scripts[i].source, expected[i]);
  }
  // Given the label and the shell's extra scripts, page_scripts_in_order must yield the same list,
  // main-frame flags included.
  EXPECT_EQ(page_scripts_in_order(context(), "second", {{"/* the shell's page script */", true}}),
            scripts);
  // The bridge's own scripts run in every frame.
  for (std::size_t i = 0; i + 1 < scripts.size(); ++i) EXPECT_FALSE(scripts[i].main_frame_only);
}

TEST_F(PageScriptOrderTest, TheServedProtocolIsIpc) {
  auto view = fake->web_view(main_view);
  ASSERT_TRUE(view);
  // The view serves exactly one custom protocol, and it is named ipc.
  ASSERT_EQ(view->options.custom_protocols.size(), 1U);
  EXPECT_EQ(view->options.custom_protocols.begin()->first, "ipc");
}

TEST(PageScripts, TemplatesAreFilledCompletely) {
  // The key is twenty characters long, so the once-only check below fails if the key is written
  // anywhere besides the private constant.
  const std::string key = "0123456789abcdefghij";
  std::string invoke = invoke_script(key);
  // No __TEMPLATE_ marker may survive filling. The key constant, OS name and message function show
  // that the values went in.
  EXPECT_EQ(invoke.find("__TEMPLATE_"), std::string::npos);
  EXPECT_NE(invoke.find("const __SHELL_INVOKE_KEY__ = \"0123456789abcdefghij\""), std::string::npos);
  EXPECT_NE(invoke.find("const osName = \"windows\""), std::string::npos);
  // __SHELL_CHANNEL__ is ordinary script text, not a template marker, so it stays in the filled
  // output unchanged.
  EXPECT_NE(invoke.find("\"plugin:__SHELL_CHANNEL__|fetch\""), std::string::npos);
  EXPECT_NE(invoke.find("function processIpcMessage"), std::string::npos);
  // The key appears once: in the private constant.
  EXPECT_EQ(invoke.find(key), invoke.rfind(key));

  // Each remaining template is filled with typical arguments and must leave no marker behind.
  for (const std::string& script :
       {metadata_script("main", "main"),
        core_bundle_script(PageBridgePattern::brownfield, PrototypeFreezing::off,
                           platform::CustomProtocolUrlForm::http_localhost_subdomain),
        notification_page_script(NotificationPlatform::windows), dialog_page_script()}) {
    EXPECT_EQ(script.find("__TEMPLATE_"), std::string::npos);
  }
  EXPECT_NE(notification_page_script(NotificationPlatform::windows).find("const isWindows = true"),
            std::string::npos);
  // The page bridge pattern reaches the core bundle as a JSON object literal passed to deepFreeze.
  EXPECT_NE(core_bundle_script(PageBridgePattern::brownfield, PrototypeFreezing::off,
                               platform::CustomProtocolUrlForm::own_scheme)
                .find("deepFreeze({\"pattern\":\"brownfield\"})"),
            std::string::npos);
  // Labels are written as string literals, whatever they hold.
  EXPECT_NE(metadata_script("a\"b", "c\\d").find("label: \"a\\\"b\""), std::string::npos);
  // Wrapping puts the plugin body inside an immediately invoked function, so its top-level
  // declarations stay local to it.
  EXPECT_EQ(wrap_plugin_script("x()"), "(function () { x() })();");
}

TEST(PageScriptsDeathTest, AMissingOrUnusedTemplateValueIsFatal) {
  // EXPECT_EXIT runs each call in a child process. A marker with no value and a value with no
  // marker both end the process with code 101 and a message that names the key.
  EXPECT_EXIT((void)fill_script_template("a __TEMPLATE_x__ b", {}),
              ::testing::ExitedWithCode(101), "page script template value x is missing");
  EXPECT_EXIT((void)fill_script_template("a", {{"y", "1"}}), ::testing::ExitedWithCode(101),
              "page script template has no marker for y");
  // A marker may repeat, and every occurrence takes the same value.
  EXPECT_EQ(fill_script_template("[__TEMPLATE_x__|__TEMPLATE_x__]", {{"x", "v"}}), "[v|v]");
}

// ---------------------------------------------------------------------------
// In a JavaScript engine.

struct NodeRun {
  // This stays -1 unless node exited normally, so a crash or a signal never reads as a pass.
  int status = -1;
  std::string output;
};

// Writes the input as JSON into a per-process temporary folder and runs the harness on it with the
// scenario name. Standard output and error are captured together in one file. The folder is
// removed after every run, so runs in the same process must not overlap.
NodeRun run_node(const nlohmann::json& input, const std::string& scenario) {
  NodeRun run;
  auto folder = std::filesystem::temp_directory_path() /
                ("corvelle-page-scripts-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto input_path = folder / (scenario + ".json");
  auto output_path = folder / (scenario + ".out");
  std::ofstream(input_path) << input.dump();
  std::string harness = std::string(CORVELLE_SOURCE_DIR) + "/tests/bridge/page_scripts_harness.js";
  // A page's unhandled rejection (window.alert's promise) is only console noise.
  std::string command = "node --unhandled-rejections=warn '" + harness + "' '" + input_path.string() + "' '" + scenario +
                        "' >'" + output_path.string() + "' 2>&1";
  int status = std::system(command.c_str());
  // std::system returns a wait status, so the exit code is unpacked with WIFEXITED and
  // WEXITSTATUS.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(output_path);
  run.output.assign(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove_all(folder);
  return run;
}

// A zero status from node --version is taken to mean that a node binary can be started.
bool have_node() { return std::system("node --version >/dev/null 2>&1") == 0; }

// This key is passed to invoke_script and handed to the harness under "key", so the scenarios can
// check the page against the same value.
const std::string TEST_KEY = "rT0c!z)Kb7+F<1vQ9w.e";

nlohmann::json page_input(platform::CustomProtocolUrlForm form) {
  std::vector<std::string> scripts = {
      web_message_script(),
      bootstrap_script(),
      invoke_script(TEST_KEY),
      metadata_script("main", "main"),
      core_bundle_script(PageBridgePattern::brownfield, PrototypeFreezing::off, form),
      wrap_plugin_script(notification_page_script(NotificationPlatform::windows)),
      wrap_plugin_script(dialog_page_script()),
  };
  for (auto& script : framework_plugin_scripts()) scripts.push_back(script);
  nlohmann::json input = {{"scripts", scripts}, {"key", TEST_KEY}};
  if (form == platform::CustomProtocolUrlForm::own_scheme) {
    input["expect_ipc_url"] = "ipc://localhost/plugin%3Anotification%7Cnotify";
    input["expect_asset_url"] = "asset://localhost/C%3A%5Ca%20b%5Cc.png";
  } else {
    input["expect_ipc_url"] = "http://ipc.localhost/plugin%3Anotification%7Cnotify";
    input["expect_asset_url"] = "http://asset.localhost/C%3A%5Ca%20b%5Cc.png";
  }
  return input;
}

class PageScriptsInNode : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Each scenario is skipped, not failed, when node cannot be run.
    if (!have_node()) GTEST_SKIP() << "node is not installed";
  }
};

TEST_P(PageScriptsInNode, Scenario) {
  // Every named scenario runs with the own_scheme URL form. The localhost subdomain form is
  // covered separately below.
  auto run = run_node(page_input(platform::CustomProtocolUrlForm::own_scheme), GetParam());
  EXPECT_EQ(run.status, 0) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PageScriptsInNode,
                         ::testing::Values("members", "convert-file-src", "custom-protocol",
                                           "payload-encoding", "fallback", "hostile-built-ins", "callbacks",
                                           "notification", "notification-prompt", "dialog",
                                           "drag"),
                         [](const auto& info) {
                           // Parameter names may only hold letters, digits and underscores, so
                           // dashes are dropped: convert-file-src becomes convertfilesrc.
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

TEST(PageScriptsInNodeForms, ConvertFileSrcOnWindows) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  auto run = run_node(page_input(platform::CustomProtocolUrlForm::http_localhost_subdomain),
                      "convert-file-src");
  EXPECT_EQ(run.status, 0) << run.output;
  auto sending = run_node(page_input(platform::CustomProtocolUrlForm::http_localhost_subdomain),
                          "custom-protocol");
  EXPECT_EQ(sending.status, 0) << sending.output;
}

TEST(PageScriptsInNodeForms, InvokeWaitsForTheIpcMember) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  // Only the bootstrap and the core members: no ipc member yet.
  nlohmann::json input = {
      {"scripts",
       {bootstrap_script(),
        fill_script_template(scripts::CORE_JS, {{"protocol_url_form", "\"own_scheme\""}})}},
      {"key", TEST_KEY}};
  // The input holds only the bootstrap and a core script filled straight from CORE_JS. The form
  // value is given as a string literal with its quotes, because filling substitutes the text as it
  // stands.
  auto run = run_node(input, "queue");
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST(PageScriptsInNodeForms, TheHarnessNoticesAFault) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  // The same scenario with the permission starting granted must fail.
  nlohmann::json input = page_input(platform::CustomProtocolUrlForm::own_scheme);
  // Index 5 in page_input's list is the wrapped notification script. get_ref edits the JSON in
  // place, so the harness receives the altered text.
  std::string& notification = input["scripts"][5].get_ref<std::string&>();
  auto at = notification.find("'granted' ? 'granted' : 'denied'");
  ASSERT_NE(at, std::string::npos);
  notification.replace(at, 33, "'granted' ? 'granted' : 'granted'");
  auto run = run_node(input, "notification");
  // A nonzero status shows that the notification scenario really checks the starting permission
  // state.
  EXPECT_NE(run.status, 0) << run.output;
}

}  // namespace
}  // namespace corvelle::bridge
