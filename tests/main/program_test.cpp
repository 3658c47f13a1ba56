// The built program itself (bin/corvelle), where no display is needed: a
// start without a display fails in the setup hook and reports it once, as a
// fatal error with exit code 101.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(Program, WithoutADisplayTheSetupFailureIsReportedOnceAndEndsWith101) {
  const fs::path program = fs::path(CORVELLE_BINARY_DIR) / "bin" / "corvelle";
  if (!fs::exists(program)) GTEST_SKIP() << "no bin/corvelle in this build";
  char pattern[] = "/tmp/corvelle-program-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  const fs::path err = home / "stderr.txt";
  // A clean environment: no DISPLAY or WAYLAND_DISPLAY, folders of its own.
  const std::string command = "env -i PATH=/usr/bin:/bin HOME='" + home.string() +
                              "' XDG_CONFIG_HOME='" + (home / "config").string() +
                              "' XDG_DATA_HOME='" + (home / "data").string() +
                              "' XDG_CACHE_HOME='" + (home / "cache").string() +
                              "' XDG_RUNTIME_DIR='" + home.string() + "' '" + program.string() +
                              "' 2>'" + err.string() + "' </dev/null >/dev/null";
  const int status = std::system(command.c_str());
  std::ifstream in(err);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  fs::remove_all(home);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 101) << text;
  EXPECT_TRUE(std::regex_match(
      text, std::regex("thread 'main' panicked at [^\n]+:[0-9]+:[0-9]+:\n"
                       "Failed to setup app: error encountered during setup hook: "
                       "window error: no display\n")))
      << text;
}

}  // namespace
