// The URL parser against Node's WHATWG URL: tests/support/url_differential.js
// makes a few thousand inputs, runs them through build/bin/url-parse and
// through Node, and lists every difference that none of its named known
// differences (Node's deviations from the current standard) explains.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace {

TEST(UrlDifferential, AgreesWithNodeUpToListedDifferences) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  const std::string script = CORVELLE_SOURCE_DIR "/tests/support/url_differential.js";
  const std::string binary = CORVELLE_BINARY_DIR "/bin/url-parse";
  ASSERT_TRUE(std::filesystem::exists(binary)) << binary << " is not built";
  const std::string command = "node '" + script + "' '" + binary + "' '" CORVELLE_WPT_DIR "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;

  // The last line is the verdict.
  std::string last_line = output.substr(0, output.find_last_not_of('\n') + 1);
  last_line = last_line.substr(last_line.find_last_of('\n') + 1);
  const nlohmann::json verdict = nlohmann::json::parse(last_line, nullptr, false);
  ASSERT_TRUE(verdict.is_object()) << output;
  EXPECT_GE(verdict.value("inputs", 0), 5000);
  EXPECT_EQ(verdict.value("unexplained", -1), 0) << output;
  std::cout << last_line << "\n";
}

}  // namespace
