// Runs tests/e2e/update_quit.sh: build/bin/corvelle under Xvfb with openbox
// and a tray host, in a network namespace whose application host is the local
// HTTPS update server, quit from the tray (and by SIGTERM) while the update
// dialog is open, while the manifest request is held, and while the
// installer's body is on its way. It needs root and `ip netns`; elsewhere it
// is skipped. The steps and screenshots stay in build/e2e/update-quit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(UpdateQuitEndToEnd, QuitEndsTheShellInEveryStateOfAnUpdate) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (std::system("ip netns list >/dev/null 2>&1 && command -v Xvfb >/dev/null && "
                  "command -v openbox >/dev/null && command -v trayer >/dev/null && "
                  "command -v xdotool >/dev/null && command -v minisign >/dev/null") != 0)
    GTEST_SKIP() << "needs `ip netns`, Xvfb, openbox, trayer, xdotool and minisign";
  const std::filesystem::path source = CORVELLE_SOURCE_DIR;
  const std::filesystem::path build = CORVELLE_BINARY_DIR;
  ASSERT_TRUE(std::filesystem::exists(build / "bin" / "corvelle")) << "build bin/corvelle first";
  const std::filesystem::path out = build / "e2e" / "update-quit";
  std::filesystem::remove_all(out);
  const std::string command = "bash '" + (source / "tests/e2e/update_quit.sh").string() + "' '" +
                              build.string() + "' '" + out.string() + "' >'" + build.string() +
                              "/e2e-update-quit.log' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0)
      << "see " << build.string() << "/e2e-update-quit.log and " << out.string() << "/steps.txt";
}

}  // namespace
