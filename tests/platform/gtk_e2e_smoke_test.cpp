// Runs the end-to-end smoke test of the gtk layer (tests/e2e/smoke.sh): the
// real program in a network namespace with the HTTPS fixture, Xvfb and a
// tray host. It needs root and `ip netns`; elsewhere it is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(GtkEndToEnd, SmokeInANetworkNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (std::system("ip netns list >/dev/null 2>&1") != 0) GTEST_SKIP() << "no `ip netns` here";
  std::filesystem::path source = CORVELLE_SOURCE_DIR;
  std::filesystem::path build = CORVELLE_BINARY_DIR;
  std::filesystem::path out = build / "e2e" / "smoke";
  std::filesystem::remove_all(out);
  std::string command = "bash '" + (source / "tests/e2e/smoke.sh").string() + "' '" + build.string() + "' '" +
                        out.string() + "' >'" + build.string() + "/e2e-smoke.log' 2>&1";
  int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << "see " << build.string() << "/e2e-smoke.log and " << out.string();
  EXPECT_TRUE(std::filesystem::exists(out / "smoke.png"));
}

}  // namespace
