// The shell's page script: its text byte for byte, the quoting of the filled
// values, and what it does in a real JavaScript engine (Node) on pages of the
// application host and others.
#include "shell/shell_init_script.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/built_in_context.h"
#include "navigation/url_policy.h"

namespace corvelle::shell {
namespace {

// APP_HOST as a std::string, so it can be joined with + to string literals in expected_script and
// in the page URLs of the Node tests.
const std::string HOST{APP_HOST};

// The script as this build fills it, written out by hand.
std::string expected_script(std::string_view version) {
  // The script sets window.__CV_DESKTOP__ before the host check, so the version is published on
  // every page. It then stops unless the hostname is exactly HOST. A path stays when it equals a
  // prefix or starts with prefix + "/": "/desktop/inbox" stays, but "/desktopx" does not. Any
  // other path goes to "/desktop". The prefix list must keep the order of
  // navigation::APP_PATH_PREFIXES, because the comparison is byte for byte.
  return "(function () {\n"
         "  window.__CV_DESKTOP__ = { version: \"" +
         std::string(version) +
         "\" };\n"
         "  if (location.hostname !== \"" +
         HOST +
         "\") return;\n"
         "  var app = "
         "[\"/desktop\",\"/auth\",\"/onboarding\",\"/choose-plan\",\"/subscription-inactive\","
         "\"/ai-tools\",\"/approvals\",\"/assistant\",\"/automations\",\"/billing\",\"/"
         "calendar\",\"/canvas\","
         "\"/cases\",\"/clients\",\"/court-intelligence\",\"/dashboard\",\"/file-manager\",\"/"
         "knowledge\","
         "\"/notifications\",\"/settings\",\"/subscriptions\",\"/tasks\",\"/contact\",\"/help\",\"/"
         "docs\","
         "\"/privacy\",\"/terms\",\"/refund-policy\",\"/_api\"];\n"
         "  var p = location.pathname;\n"
         "  for (var i = 0; i < app.length; i++) {\n"
         "    if (p === app[i] || p.indexOf(app[i] + \"/\") === 0) return;\n"
         "  }\n"
         "  location.replace(\"/desktop\");\n"
         "})();";
}

// Fills the template with this build's host, prefixes and start path. The version defaults to
// PRODUCT_VERSION, so a test can pass an unusual version while keeping the other values.
std::string filled(std::string_view version = PRODUCT_VERSION) {
  return fill_shell_init_script(version, APP_HOST, navigation::APP_PATH_PREFIXES, START_PATH);
}

TEST(ShellInitScript, TheTemplateHasTenLinesAndFourPlaceholders) {
  std::size_t line_feeds = 0;
  std::size_t placeholders = 0;
  // substr(i, 2) at the last index yields only one character, so the scan never reads past the
  // end. Each "{}" pair found is counted once.
  for (std::size_t i = 0; i < SHELL_INIT_SCRIPT.size(); ++i) {
    if (SHELL_INIT_SCRIPT[i] == '\n') ++line_feeds;
    if (SHELL_INIT_SCRIPT.substr(i, 2) == "{}") ++placeholders;
  }
  // Nine line feeds and no trailing one make ten lines, matching expected_script, whose last line
  // "})();" ends without "\n".
  EXPECT_EQ(line_feeds, 9u);
  EXPECT_NE(SHELL_INIT_SCRIPT.back(), '\n');
  // Four slots, filled in this order: version, host, prefix list and start path, as the call at 79
  // shows.
  EXPECT_EQ(placeholders, 4u);
  EXPECT_EQ(SHELL_INIT_SCRIPT.find('\r'), std::string_view::npos);
  EXPECT_EQ(SHELL_INIT_SCRIPT.find('\t'), std::string_view::npos);
}

TEST(ShellInitScript, FilledScriptIsExactlyTheShellsText) {
  // ASSERT stops the test here, so a version change shows up as this one short failure instead of
  // a long text diff below.
  ASSERT_EQ(PRODUCT_VERSION, "0.1.3");
  EXPECT_EQ(filled(), expected_script("0.1.3"));
}

TEST(ShellInitScript, PlaceholdersAreFilledInOrderAndValuesAreNotSearchedAgain) {
  // A value that itself holds "{}" stays as it is and takes no later value.
  const std::vector<std::string_view> prefixes = {"/{}", "/b"};
  // The version "{}" is not filled again by the host, and the host "h{}" is not filled by the
  // prefix list. The list is written as quoted items joined by commas with no spaces.
  EXPECT_EQ(fill_shell_init_script("{}", "h{}", prefixes, "/s"),
            "(function () {\n"
            "  window.__CV_DESKTOP__ = { version: \"{}\" };\n"
            "  if (location.hostname !== \"h{}\") return;\n"
            "  var app = [\"/{}\",\"/b\"];\n"
            "  var p = location.pathname;\n"
            "  for (var i = 0; i < app.length; i++) {\n"
            "    if (p === app[i] || p.indexOf(app[i] + \"/\") === 0) return;\n"
            "  }\n"
            "  location.replace(\"/s\");\n"
            "})();");
}

TEST(ShellInitScript, QuotedLiteralsEscapeQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string_view text;
    std::string_view literal;
  };
  const Case cases[] = {
      {"0.1.3", "\"0.1.3\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"'single'", "\"'single'\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    // The expected literal is streamed so that a failing case is named in the output.
    EXPECT_EQ(quoted_string_literal(c.text), c.literal) << c.literal;
  }
}

// ---------------------------------------------------------------------------
// In a real engine.

struct PageResult {
  // The page URL as it was handed to the runner.
  std::string page;
  // The message of an exception thrown while the script ran; empty when the runner reports null.
  std::optional<std::string> error;
  // The value of window.__CV_DESKTOP__ after the run, compared as JSON.
  nlohmann::json desktop;
  // The arguments given to location.replace, in call order; empty when the page stays.
  std::vector<std::string> replaced;
  // The URL the runner resolves the replacement to; empty when it reports null.
  std::optional<std::string> leads_to;
};

// Runs `script` on every page in Node; empty when Node is missing.
std::vector<PageResult> run_in_node(const std::string& script,
                                    const std::vector<std::string>& pages) {
  // The process id and the test name keep the folders of parallel test processes and different
  // tests apart.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("shell-init-script-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(folder);
  // Binary mode writes the script's bytes with no newline translation.
  std::ofstream(folder / "script.js", std::ios::binary) << script;
  std::ofstream(folder / "pages.json", std::ios::binary) << nlohmann::json(pages).dump();
  // Paths are wrapped in single quotes for the shell. 2>&1 puts Node's errors into the output, so
  // they appear in the failure messages below.
  const std::string command =
      "node '" CORVELLE_SOURCE_DIR "/tests/shell/shell_init_script_run.js' '" +
      (folder / "script.js").string() + "' '" + (folder / "pages.json").string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  // EXPECT rather than ASSERT, because ASSERT cannot return from a function with a value. A null
  // pipe leaves the output empty, and the is_array check then fails.
  EXPECT_NE(pipe, nullptr);
  std::string output;
  if (pipe) {
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    // pclose returns a wait status, so WIFEXITED and WEXITSTATUS are needed to get Node's exit
    // code.
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  }
  // The folder is removed before parsing, so no exit path below leaves it behind.
  std::filesystem::remove_all(folder);
  // With exceptions off, bad output becomes a discarded value instead of throwing, and is_array()
  // is false for it.
  const nlohmann::json parsed = nlohmann::json::parse(output, nullptr, false);
  EXPECT_TRUE(parsed.is_array()) << output;
  std::vector<PageResult> results;
  // An empty result makes the callers' size assertions fail.
  if (!parsed.is_array()) return results;
  for (const auto& entry : parsed) {
    PageResult result;
    // at() throws if the runner leaves out a key, which fails the test.
    result.page = entry.at("page").get<std::string>();
    if (!entry.at("error").is_null()) result.error = entry.at("error").get<std::string>();
    result.desktop = entry.at("desktop");
    result.replaced = entry.at("replaced").get<std::vector<std::string>>();
    if (!entry.at("leads_to").is_null()) result.leads_to = entry.at("leads_to").get<std::string>();
    results.push_back(std::move(result));
  }
  return results;
}

// command -v exits 0 only when node is found on PATH, and std::system returns that status.
bool node_available() { return std::system("command -v node >/dev/null 2>&1") == 0; }

TEST(ShellInitScriptInNode, SendsNonAppPathsOfTheAppHostToTheStartPage) {
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  struct Case {
    std::string page;
    std::optional<std::string> leads_to;  // none: the page stays
  };
  const std::string app = "https://" + HOST;
  const std::string start = app + "/desktop";
  const std::vector<Case> cases = {
      {app + "/desktop", std::nullopt},
      {app + "/desktop/", std::nullopt},
      {app + "/desktop/inbox?tab=2#top", std::nullopt},
      {app + "/cases/42", std::nullopt},
      {app + "/_api", std::nullopt},
      {app + "/_api/v1/me", std::nullopt},
      {app + "/refund-policy", std::nullopt},
      {app + "/", start},
      {app + "/desktopx", start},
      {app + "/pricing", start},
      {app + "/cases-old", start},
      {app + "/Desktop", start},
      // The redirect keeps the origin and drops query and fragment.
      {app + "/pricing?x=1#y", start},
      {"http://" + HOST + "/pricing", "http://" + HOST + "/desktop"},
      {app + ":8443/blog", app + ":8443/desktop"},
      // Only exactly the application host is redirected.
      {"https://www." + HOST + "/pricing", std::nullopt},
      {"https://app." + HOST + "/", std::nullopt},
      {"https://example.com/", std::nullopt},
      {"https://not" + HOST + "/pricing", std::nullopt},
      {"about:blank", std::nullopt},
      {"data:text/html,offline", std::nullopt},
  };
  std::vector<std::string> pages;
  for (const Case& c : cases) pages.push_back(c.page);
  // All pages run in a single Node process, and results come back in the same order.
  const auto results = run_in_node(filled(), pages);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].page);
    const PageResult& result = results[i];
    // The message is built only when the expectation fails, that is, when error holds a value, so
    // the dereference always has one.
    EXPECT_FALSE(result.error.has_value()) << *result.error;
    // The version is published on every page, whatever its host.
    EXPECT_EQ(result.desktop, (nlohmann::json{{"version", std::string(PRODUCT_VERSION)}}));
    if (cases[i].leads_to) {
      // replace gets the bare path exactly once. leads_to shows that it resolves against the
      // page's own scheme, host and port.
      EXPECT_EQ(result.replaced, std::vector<std::string>{"/desktop"});
      EXPECT_EQ(result.leads_to, cases[i].leads_to);
    } else {
      EXPECT_TRUE(result.replaced.empty());
    }
  }
}

TEST(ShellInitScriptInNode, QuotedValuesReachThePageUnchanged) {
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  // Holds a double quote, a backslash, a newline, a control byte and "</script>". A non-app host
  // is used, so only the publishing line matters.
  const std::string version = "1.0.0-\"rc\"\\1\n\x01</script>";
  const auto results = run_in_node(filled(version), {"https://example.com/"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].error.has_value()) << *results[0].error;
  // Equality shows that quoted_string_literal's output decodes back to the same bytes in the
  // engine.
  EXPECT_EQ(results[0].desktop, (nlohmann::json{{"version", version}}));
}

}  // namespace
}  // namespace corvelle::shell
