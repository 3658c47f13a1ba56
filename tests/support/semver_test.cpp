#include "support/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvelle::semver {
namespace {

Version parsed(std::string_view text) {
  auto r = parse_version(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : Version{};
}

TEST(SemverParse, ReadsTheParts) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* pre_release;
    const char* build;
  };
  const Case cases[] = {
      {"0.0.0", 0, 0, 0, "", ""},
      {"1.2.3", 1, 2, 3, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.4.0+7", 1, 4, 0, "", "7"},
      {"1.1.2-prerelease+meta", 1, 1, 2, "prerelease", "meta"},
      {"1.0.0-alpha.beta.1", 1, 0, 0, "alpha.beta.1", ""},
      {"1.2.3----RC-SNAPSHOT.12.9.1--.12+788", 1, 2, 3, "---RC-SNAPSHOT.12.9.1--.12", "788"},
      {"1.0.0+0.build.1-rc.10000aaa-kk-0.1", 1, 0, 0, "", "0.build.1-rc.10000aaa-kk-0.1"},
      {"18446744073709551615.18446744073709551615.18446744073709551615", UINT64_MAX, UINT64_MAX,
       UINT64_MAX, "", ""},
  };
  for (const Case& c : cases) {
    Version v = parsed(c.text);
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.patch, c.patch) << c.text;
    EXPECT_EQ(v.pre_release, c.pre_release) << c.text;
    EXPECT_EQ(v.build, c.build) << c.text;
  }
}

TEST(SemverParse, AcceptsValidVersionsAndPrintsThemBack) {
  const char* valid[] = {
      "0.0.4",
      "1.2.3",
      "10.20.30",
      "1.1.2-prerelease+meta",
      "1.1.2+meta",
      "1.1.2+meta-valid",
      "1.0.0-alpha",
      "1.0.0-beta",
      "1.0.0-alpha.beta",
      "1.0.0-alpha.beta.1",
      "1.0.0-alpha.1",
      "1.0.0-alpha0.valid",
      "1.0.0-alpha.0valid",
      "1.0.0-0A.is.legal",
      "1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay",
      "1.0.0-rc.1+build.1",
      "2.0.0-rc.1+build.123",
      "1.2.3-beta",
      "10.2.3-DEV-SNAPSHOT",
      "1.2.3-SNAPSHOT-123",
      "2.0.0+build.1848",
      "2.0.1-alpha.1227",
      "1.0.0-alpha+beta",
      "1.2.3----R-S.12.9.1--.12+meta",
      "1.2.3----RC-SNAPSHOT.12.9.1--.12",
      "1.0.0-0",
      "1.0.0--",
      "1.0.0+-",
      // Build identifiers may have leading zeros; pre-release numbers of any size.
      "1.0.0+001",
      "1.0.0+0.00.000",
      "1.0.0-99999999999999999999999",
      "18446744073709551615.0.0",
  };
  for (const char* text : valid) {
    auto r = parse_version(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(r->to_string(), text);
    auto again = parse_version(r->to_string());
    ASSERT_TRUE(again.ok()) << text;
    EXPECT_EQ(again.value(), r.value()) << text;
  }
}

TEST(SemverParse, RefusesMalformedVersions) {
  const char* invalid[] = {
      "",
      "1",
      "1.2",
      "1.2.",
      "1..3",
      ".1.2.3",
      "1.2.3.",
      "1.2.3.4",
      "1.2.3.DEV",
      "01.1.1",
      "1.01.1",
      "1.1.01",
      "00.0.0",
      "1.2.3-0123",
      "1.2.3-0123.0123",
      "1.0.0-00",
      "1.0.0-alpha.01",
      "1.1.2+.123",
      "1.0.0+",
      "1.0.0-",
      "1.0.0-+b",
      "1.0.0-a.",
      "1.0.0-.a",
      "1.0.0+a.",
      "1.0.0+a..b",
      "1.0.0-alpha..1",
      "1.0.0-alpha...1",
      "1.0.0-alpha_beta",
      "1.0.0-é",
      "1.0.0+é",
      "+invalid",
      "-invalid",
      "-invalid+invalid",
      "-1.0.3-gamma+b7718",
      "alpha",
      "alpha.beta",
      "1.2-SNAPSHOT",
      "1.2-RC-SNAPSHOT",
      "1.2.31.2.3----RC-SNAPSHOT.12.09.1--..12+788",
      "9.8.7+meta+meta",
      "9.8.7-whatever+meta+meta",
      "99999999999999999999999.999999999999999999.99999999999999999",
      "18446744073709551616.0.0",
      "0.18446744073709551616.0",
      "0.0.18446744073709551616",
      "v1.0.0",
      "V1.0.0",
      "=1.0.0",
      " 1.0.0",
      "1.0.0 ",
      "1.0.0\n",
      "1.0.0\0",
      "1 .0.0",
      "1.0.0-a b",
      "+1.0.0",
      "-1.0.0",
      "1.0.0-\xff",
      "１.0.0",
  };
  for (const char* text : invalid) {
    std::string_view view = text;
    if (view == "1.0.0\0") view = std::string_view("1.0.0\0", 6);
    auto r = parse_version(view);
    EXPECT_TRUE(r.has_error()) << "accepted: " << text;
  }
}

TEST(SemverParse, ErrorTextsNameTheProblem) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "invalid version: empty text, expected a version such as 1.0.0"},
      {"1.2",
       "invalid version: expected '.' after the minor version number, found end of input at offset "
       "3"},
      {"01.2.3", "invalid version: leading zero in the major version number"},
      {"1.2.3-01", "invalid version: leading zero in the numeric pre-release identifier \"01\""},
      {"1.2.3-a..b", "invalid version: empty identifier in pre-release at offset 8"},
      {"1.2.3+", "invalid version: empty identifier in build metadata at offset 6"},
      {"1.2.3-a_b", "invalid version: unexpected character '_' after pre-release at offset 7"},
      {"1.2.3 ",
       "invalid version: unexpected character ' ' after patch version number at offset 5"},
      {"1.2.3+a+b", "invalid version: unexpected character '+' after build metadata at offset 7"},
      {"v1.2.3", "invalid version: expected the major version number, found 'v' at offset 0"},
      {"1.2.3-\x01",
       "invalid version: unexpected character U+0001 in pre-release at offset 6 "
       "(identifiers are ASCII letters, digits and '-')"},
      {"1.2.3-\xff",
       "invalid version: unexpected character byte 0xFF in pre-release at offset 6 "
       "(identifiers are ASCII letters, digits and '-')"},
      {"18446744073709551616.0.0",
       "invalid version: the major version number does not fit in 64 bits (it exceeds "
       "18446744073709551615)"},
  };
  for (const Case& c : cases) {
    auto r = parse_version(c.text);
    ASSERT_TRUE(r.has_error()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

// Asserts that `ordered` is strictly increasing under `compare`, pair by pair
// (every i < j), and that each element equals itself.
template <class Compare>
void expect_strictly_increasing(const std::vector<std::string>& ordered, Compare compare) {
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    Version a = parsed(ordered[i]);
    EXPECT_TRUE(compare(a, a) == 0) << ordered[i];
    for (std::size_t j = i + 1; j < ordered.size(); ++j) {
      Version b = parsed(ordered[j]);
      EXPECT_TRUE(compare(a, b) < 0) << ordered[i] << " < " << ordered[j];
      EXPECT_TRUE(compare(b, a) > 0) << ordered[j] << " > " << ordered[i];
    }
  }
}

// The precedence example of SemVer 2.0.0 section 11, then the core numbers.
const std::vector<std::string> PRECEDENCE_EXAMPLE = {
    "1.0.0-alpha",
    "1.0.0-alpha.1",
    "1.0.0-alpha.beta",
    "1.0.0-beta",
    "1.0.0-beta.2",
    "1.0.0-beta.11",
    "1.0.0-rc.1",
    "1.0.0",
    "1.0.1",
    "1.1.0",
    "1.9.0",
    "1.10.0",
    "2.0.0",
    "2.1.0",
    "2.1.1",
    "18446744073709551614.0.0",
    "18446744073709551615.0.0",
};

TEST(SemverOrder, PrecedenceFollowsTheSemverExample) {
  expect_strictly_increasing(PRECEDENCE_EXAMPLE, compare_precedence);
  expect_strictly_increasing(PRECEDENCE_EXAMPLE, compare_versions);
}

TEST(SemverOrder, PreReleaseIdentifiers) {
  expect_strictly_increasing(
      {
          "1.0.0-0",
          "1.0.0-1",
          "1.0.0-9",
          "1.0.0-10",
          "1.0.0-18446744073709551615",
          "1.0.0-18446744073709551616",
          "1.0.0-99999999999999999999999",
          // all-digit identifiers are lower than the others; '-' (0x2D) sorts before digits
          // as a byte but "-" is not all-digit
          "1.0.0--",
          "1.0.0-0a",
          "1.0.0-A",
          "1.0.0-Z",
          "1.0.0-a",
          "1.0.0-a.0",
          "1.0.0-a.a",
          "1.0.0-aa",
          "1.0.0-b",
      },
      compare_precedence);
}

TEST(SemverOrder, PrecedenceIgnoresBuildMetadata) {
  EXPECT_TRUE(compare_precedence(parsed("1.0.0+a"), parsed("1.0.0+b")) == 0);
  EXPECT_TRUE(compare_precedence(parsed("1.0.0"), parsed("1.0.0+1")) == 0);
  EXPECT_TRUE(compare_precedence(parsed("1.0.0-rc.1+x"), parsed("1.0.0-rc.1")) == 0);
  EXPECT_TRUE(compare_precedence(parsed("1.0.0-rc.1+x"), parsed("1.0.0")) < 0);
}

TEST(SemverOrder, UpdateOrderComparesBuildMetadata) {
  expect_strictly_increasing(
      {
          "1.4.0-beta",
          "1.4.0-beta+2",
          "1.4.0",
          "1.4.0+0",
          "1.4.0+00",
          "1.4.0+1",
          "1.4.0+01",
          "1.4.0+001",
          "1.4.0+2",
          "1.4.0+10",
          "1.4.0+10.0",
          "1.4.0+10.1",
          "1.4.0+10.a",
          "1.4.0+18446744073709551616",
          "1.4.0+99999999999999999999999",
          "1.4.0+-",
          "1.4.0+0a",
          "1.4.0+A",
          "1.4.0+a",
          "1.4.0+a.1",
          "1.4.0+a.b",
          "1.4.0+b",
          "1.4.1-0",
          "1.4.1",
      },
      compare_versions);
}

TEST(SemverOrder, VersionGreaterDecidesUpdates) {
  struct Case {
    const char* offered;
    const char* running;
    bool greater;
  };
  const Case cases[] = {
      {"1.4.0+1", "1.4.0", true},    {"1.4.0", "1.4.0", false},
      {"1.4.0", "1.4.0-beta", true}, {"1.4.0-beta", "1.4.0", false},
      {"1.3.9", "1.4.0", false},  // downgrade
      {"1.5.0", "1.4.0+7", true},    {"1.4.0+7", "1.4.0+7", false},
      {"1.4.0+7", "1.4.0+8", false}, {"1.4.0+8", "1.4.0+7", true},
      {"1.4.0", "1.4.0+1", false},   {"2.0.0", "1.99.99", true},
      {"1.10.0", "1.9.0", true},     {"1.0.0-beta.11", "1.0.0-beta.2", true},
      {"0.1.3", "0.1.3", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(version_greater(parsed(c.offered), parsed(c.running)), c.greater)
        << c.offered << " > " << c.running;
  }
}

TEST(SemverOrder, UpdateOrderEqualOnlyForEqualVersions) {
  const char* texts[] = {"1.0.0", "1.0.0+1", "1.0.0+01", "1.0.0+a", "1.0.0-1", "1.0.0-1+1"};
  for (const char* a : texts) {
    for (const char* b : texts) {
      bool same = std::string_view(a) == b;
      EXPECT_EQ(compare_versions(parsed(a), parsed(b)) == 0, same) << a << " vs " << b;
    }
  }
}

}  // namespace
}  // namespace corvelle::semver
