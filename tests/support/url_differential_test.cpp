// The URL parser against Node's WHATWG URL: tests/support/url_differential.js
// makes a few thousand inputs, runs them through build/bin/url-parse and
// through Node, and lists every difference that none of its named known
// differences (Node's deviations from the current standard) explains.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#include <stdio.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

#ifdef _WIN32
// The program's exit status from _pclose.
bool exited(int) { return true; }
int exit_code(int status) { return status; }
int process_id() { return _getpid(); }
FILE* open_pipe(const std::string& command) { return _popen(command.c_str(), "r"); }
int close_pipe(FILE* pipe) { return _pclose(pipe); }
const std::string URL_PARSE = CORVELLE_BINARY_DIR "/bin/url-parse.exe";
#else
bool exited(int status) { return WIFEXITED(status); }
int exit_code(int status) { return WEXITSTATUS(status); }
int process_id() { return ::getpid(); }
FILE* open_pipe(const std::string& command) { return popen(command.c_str(), "r"); }
int close_pipe(FILE* pipe) { return pclose(pipe); }
const std::string URL_PARSE = CORVELLE_BINARY_DIR "/bin/url-parse";
#endif

TEST(UrlDifferential, AgreesWithNodeUpToListedDifferences) {
#ifdef _WIN32
  GTEST_SKIP() << "Node runs beside the Linux build; the Windows build's parser is the same code";
#endif
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  const std::string script = CORVELLE_SOURCE_DIR "/tests/support/url_differential.js";
  const std::string binary = CORVELLE_BINARY_DIR "/bin/url-parse";
  ASSERT_TRUE(std::filesystem::exists(binary)) << binary << " is not built";
  const std::string command = "node '" + script + "' '" + binary + "' '" CORVELLE_WPT_DIR "' 2>&1";
  FILE* pipe = open_pipe(command);
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  const int status = close_pipe(pipe);
  ASSERT_TRUE(exited(status)) << output;
  EXPECT_EQ(exit_code(status), 0) << output;

  // The last line is the verdict.
  std::string last_line = output.substr(0, output.find_last_not_of('\n') + 1);
  last_line = last_line.substr(last_line.find_last_of('\n') + 1);
  const nlohmann::json verdict = nlohmann::json::parse(last_line, nullptr, false);
  ASSERT_TRUE(verdict.is_object()) << output;
  EXPECT_GE(verdict.value("inputs", 0), 5000);
  EXPECT_EQ(verdict.value("unexplained", -1), 0) << output;
  std::cout << last_line << "\n";
}

// url-parse answers every line: getters, {"failure": true} (also for a base
// that fails), or {"error": ...} for a line that is not a request, and goes on.
TEST(UrlParseTool, AnswersEveryLineAndGoesOnAfterBadOnes) {
  const std::string binary = URL_PARSE;
  ASSERT_TRUE(std::filesystem::exists(binary)) << binary << " is not built";
  const std::filesystem::path input_file =
      std::filesystem::temp_directory_path() / ("url-parse-input-" + std::to_string(process_id()));
  {
    std::FILE* file = std::fopen(input_file.string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string lines =
        "not json\n"
        "{\"input\": 5}\n"
        "[\"https://a/\"]\n"
        "{\"base\": \"https://a/\"}\n"
        "{\"input\": \"x\", \"base\": 7}\n"
        "{\"input\": \"https://EXAMPLE.com:443/a/../b?q#f\", \"base\": null}\n"
        "{\"input\": \"x\", \"base\": \"not a url\"}\n"
        "{\"input\": \"../c\", \"base\": \"corvelle://open/a/b\"}\n"
        "{\"input\": \"https://e\\u0301/\"}\r\n"
        "\n"
        "{\"input\": \"https://ok/\"}";
    std::fwrite(lines.data(), 1, lines.size(), file);
    std::fclose(file);
  }
#ifdef _WIN32
  // cmd.exe: the whole line in quotes keeps the quoted names intact.
  std::string binary_name = std::filesystem::path(binary).make_preferred().string();
  const std::string command =
      "\"\"" + binary_name + "\" < \"" + input_file.string() + "\"\"";
#else
  const std::string command = "'" + binary + "' < '" + input_file.string() + "'";
#endif
  FILE* pipe = open_pipe(command);
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  const int status = close_pipe(pipe);
  std::filesystem::remove(input_file);
  ASSERT_TRUE(exited(status));
  EXPECT_EQ(exit_code(status), 0);

  std::vector<nlohmann::json> answers;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = output.find('\n', start);
    answers.push_back(nlohmann::json::parse(output.substr(start, end - start)));
    start = end == std::string::npos ? output.size() : end + 1;
  }
  ASSERT_EQ(answers.size(), 11U) << output;
  for (std::size_t i : {0U, 1U, 2U, 3U, 4U, 9U}) EXPECT_TRUE(answers[i].contains("error")) << i << ": " << answers[i];
  EXPECT_EQ(answers[5]["href"], "https://example.com/b?q#f");
  EXPECT_EQ(answers[5]["origin"], "https://example.com");
  EXPECT_EQ(answers[5]["host"], "example.com");
  EXPECT_EQ(answers[5]["pathname"], "/b");
  EXPECT_EQ(answers[5]["search"], "?q");
  EXPECT_EQ(answers[5]["hash"], "#f");
  EXPECT_EQ(answers[6], nlohmann::json({{"failure", true}}));
  EXPECT_EQ(answers[7]["href"], "corvelle://open/c");
  EXPECT_EQ(answers[8]["hostname"], "xn--9ca");
  EXPECT_EQ(answers[10]["href"], "https://ok/");
}

}  // namespace
