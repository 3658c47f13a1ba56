// The default window icon: 32 x 32 RGBA bytes embedded in the program, the
// same picture as icons/32x32.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/built_in_context.h"

namespace corvelle {
namespace {

std::size_t pixel(std::size_t x, std::size_t y) { return (y * WINDOW_ICON_SIZE + x) * 4; }

TEST(WindowIcon, Is32By32RgbaUsedInPlace) {
  const IconImage icon = window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Used in place: every call hands out the same program constant.
  EXPECT_EQ(window_icon().rgba.data(), icon.rgba.data());

  // A real picture: transparent corners (the rounded square), an opaque
  // middle, and more than a handful of distinct colours.
  for (auto [x, y] :
       std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
    EXPECT_EQ(icon.rgba[pixel(x, y) + 3], 0) << x << "," << y;
  }
  EXPECT_EQ(icon.rgba[pixel(16, 16) + 3], 255);
  std::vector<std::uint32_t> colours;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    const std::uint32_t colour =
        icon.rgba[i] << 24 | icon.rgba[i + 1] << 16 | icon.rgba[i + 2] << 8 | icon.rgba[i + 3];
    if (std::find(colours.begin(), colours.end(), colour) == colours.end())
      colours.push_back(colour);
  }
  EXPECT_GT(colours.size(), 16u);
}

TEST(WindowIcon, MatchesTheBundlePng) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  const std::string command =
      std::string("convert '") + CORVELLE_SOURCE_DIR + "/icons/32x32.png' -depth 8 rgba:-";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::uint8_t> decoded;
  std::array<std::uint8_t, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    decoded.insert(decoded.end(), buffer.begin(), buffer.begin() + n);
  }
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_EQ(decoded.size(), 4096u);
  const IconImage icon = window_icon();
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), icon.rgba.begin()))
      << "icons/window_icon_rgba.inc is stale: run icons/make_icons.sh";
}

}  // namespace
}  // namespace corvelle
