// Runs the whole-shell end-to-end test (tests/e2e/shell.sh): build/bin/corvelle
// itself under Xvfb with openbox and a tray host, in a network namespace with
// the HTTPS fixture. It needs root and `ip netns`; elsewhere it is skipped.
// The screenshots and logs stay in build/e2e/shell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(ShellEndToEnd, TheRealProgramInANetworkNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (std::system("ip netns list >/dev/null 2>&1 && command -v Xvfb >/dev/null && "
                  "command -v openbox >/dev/null && command -v xwininfo >/dev/null") != 0)
    GTEST_SKIP() << "needs `ip netns`, Xvfb, openbox and x11-utils";
  const std::filesystem::path source = CORVELLE_SOURCE_DIR;
  const std::filesystem::path build = CORVELLE_BINARY_DIR;
  ASSERT_TRUE(std::filesystem::exists(build / "bin" / "corvelle")) << "build bin/corvelle first";
  const std::filesystem::path out = build / "e2e" / "shell";
  std::filesystem::remove_all(out);
  const std::string command = "bash '" + (source / "tests/e2e/shell.sh").string() + "' '" +
                              build.string() + "' '" + out.string() + "' >'" + build.string() +
                              "/e2e-shell.log' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << "see " << build.string() << "/e2e-shell.log and " << out.string()
                       << "/steps.txt";
  for (const char* shot : {"offline-page.png", "shell-window.png", "tray-menu.png"})
    EXPECT_TRUE(std::filesystem::exists(out / shot)) << shot;
}

}  // namespace
