// Runs the end-to-end test of the hand-over and deep links
// (tests/e2e/instance_handover.sh): build/bin/instance-shell with the real
// web engine under Xvfb, in a network namespace where the application host
// is the HTTPS fixture. It needs root and `ip netns`; elsewhere it is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(InstanceEndToEnd, HandOverAndDeepLinksInTheRealEngine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (std::system("ip netns list >/dev/null 2>&1") != 0) GTEST_SKIP() << "no `ip netns` here";
  const std::filesystem::path source = CORVELLE_SOURCE_DIR;
  const std::filesystem::path build = CORVELLE_BINARY_DIR;
  ASSERT_TRUE(std::filesystem::exists(build / "bin" / "instance-shell"));
  const std::filesystem::path out = build / "e2e" / "instance";
  std::filesystem::remove_all(out);
  const std::string log = (build / "e2e-instance.log").string();
  const std::string command = "bash '" + (source / "tests/e2e/instance_handover.sh").string() +
                              "' '" + build.string() + "' '" + out.string() + "' >'" + log +
                              "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << "see " << log << " and " << out.string();
  EXPECT_TRUE(std::filesystem::exists(out / "deep-link.png"));
}

}  // namespace
