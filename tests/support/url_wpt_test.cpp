// The URL parser against the web-platform-tests data: urltestdata.json,
// toascii.json and IdnaTestV2.json, run the way WPT's url-constructor,
// toascii and IdnaTestV2 tests run them.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>

#include "support/url.h"
#include "support/utf8.h"
#include "wpt_data.h"

namespace corvelle::url {
namespace {

using corvelle::testing::ExactBuffer;
using nlohmann::json;

std::u32string utf32(std::string_view text) {
  std::u32string output;
  const std::u16string units = utf8::to_utf16(text);
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    output.push_back(unit);
  }
  return output;
}

Result<UrlRecord, UrlFailure> parse_exact(std::string_view input, const UrlRecord* base = nullptr) {
  const ExactBuffer buffer(input);
  return parse(buffer.view(), base);
}

// Code points whose UTS #46 status changed after Unicode 15.0, the version
// ICU 72 implements (Unicode 15.1 / UTS #46 revision 31 and Unicode 16.0 /
// revision 33): the data expects the newer status.
struct CodePointRange {
  char32_t first;
  char32_t last;
  std::string_view change;
};
constexpr CodePointRange IDNA_CHANGED_AFTER_UNICODE_15_0[] = {
    {0x04C0, 0x04C0, "U+04C0 CYRILLIC LETTER PALOCHKA: disallowed, now mapped to U+04CF (16.0)"},
    {0x10A0, 0x10C5, "Georgian capital letters: disallowed, now mapped to Nuskhuri (16.0)"},
    {0x115F, 0x1160, "Hangul choseong and jungseong fillers: disallowed, now ignored (16.0)"},
    {0x17B4, 0x17B5, "Khmer inherent vowels: disallowed, now ignored (16.0)"},
    {0x180E, 0x180E, "U+180E MONGOLIAN VOWEL SEPARATOR: disallowed, now ignored (16.0)"},
    {0x1D173, 0x1D17A, "musical symbol format characters: disallowed, now ignored (16.0)"},
    {0x1E9E, 0x1E9E, "U+1E9E LATIN CAPITAL LETTER SHARP S: mapped to \"ss\", now to U+00DF (15.1)"},
    {0x206B, 0x206B, "U+206B ACTIVATE SYMMETRIC SWAPPING: disallowed, now ignored (16.0)"},
    {0x2132, 0x2132, "U+2132 TURNED CAPITAL F: disallowed, now mapped to U+214E (16.0)"},
    {0x2183, 0x2183, "U+2183 ROMAN NUMERAL REVERSED ONE HUNDRED: disallowed, now mapped to U+2184 (16.0)"},
    {0x3164, 0x3164, "U+3164 HANGUL FILLER: disallowed, now ignored (16.0)"},
    {0xFFA0, 0xFFA0, "U+FFA0 HALFWIDTH HANGUL FILLER: disallowed, now ignored (16.0)"},
    {0x2F868, 0x2F868, "CJK compatibility ideograph U+2F868: disallowed, now mapped (16.0)"},
    {0x2F874, 0x2F874, "CJK compatibility ideograph U+2F874: disallowed, now mapped (16.0)"},
    {0x2F91F, 0x2F91F, "CJK compatibility ideograph U+2F91F: disallowed, now mapped (16.0)"},
    {0x2F95F, 0x2F95F, "CJK compatibility ideograph U+2F95F: disallowed, now mapped (16.0)"},
    {0x2F9BF, 0x2F9BF, "CJK compatibility ideograph U+2F9BF: disallowed, now mapped (16.0)"},
};

// Why `input` gives a different result with ICU 72 than with the data's
// Unicode version: the first code point of it that changed status, or that
// ICU 72 does not know; empty when there is none.
std::string unicode_version_reason(std::string_view input) {
  for (char32_t code_point : utf32(input)) {
    for (const CodePointRange& range : IDNA_CHANGED_AFTER_UNICODE_15_0) {
      if (code_point >= range.first && code_point <= range.last) return std::string(range.change);
    }
    if (u_charType(static_cast<UChar32>(code_point)) == U_UNASSIGNED) {
      char text[16];
      std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code_point));
      return std::string(text) + " is not assigned in ICU " U_ICU_VERSION " (Unicode " U_UNICODE_VERSION ")";
    }
  }
  return {};
}

// toascii.json cases that are not run: their expectation follows a newer
// Unicode version than ICU 72 knows (unicode_version_reason gives the code
// point; the test checks that there is one).
constexpr std::string_view TOASCII_SKIPS[] = {
    "look\u180Eout.net", "look\u206Bout.net", "\u04C0.com", "\u2183.com", "\U0002F868.com", "\u1E9E.com",
    "\u1E9E.foo.com",
};

std::string describe(const json& test) {
  std::string text = "<" + test["input"].get<std::string>() + ">";
  if (test.contains("base") && test["base"].is_string()) text += " against <" + test["base"].get<std::string>() + ">";
  return text;
}

TEST(UrlWpt, UrlTestData) {
  const json data = json::parse(corvelle::testing::read_wpt_file("urltestdata.json"));
  ASSERT_TRUE(data.is_array());
  int cases = 0;
  int passed = 0;
  for (const json& test : data) {
    if (test.is_string()) continue;
    ++cases;
    SCOPED_TRACE(describe(test));
    const int failures_before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    std::optional<UrlRecord> base;
    if (test["base"].is_string()) {
      Result<UrlRecord, UrlFailure> parsed_base = parse_exact(test["base"].get<std::string>());
      // Every base in the data is a valid URL.
      EXPECT_TRUE(parsed_base.ok()) << "the base fails to parse";
      if (parsed_base.ok()) base = std::move(parsed_base).value();
    }
    Result<UrlRecord, UrlFailure> url = parse_exact(test["input"].get<std::string>(), base ? &*base : nullptr);
    if (test.value("failure", false)) {
      EXPECT_TRUE(url.has_error()) << "parsed as " << url->href();
    } else if (!url.ok()) {
      ADD_FAILURE() << "failed: " << url.error().reason;
    } else {
      EXPECT_EQ(url->href(), test["href"].get<std::string>()) << "href";
      EXPECT_EQ(url->protocol(), test["protocol"].get<std::string>()) << "protocol";
      EXPECT_EQ(url->username, test["username"].get<std::string>()) << "username";
      EXPECT_EQ(url->password, test["password"].get<std::string>()) << "password";
      EXPECT_EQ(url->host_text(), test["host"].get<std::string>()) << "host";
      EXPECT_EQ(url->hostname(), test["hostname"].get<std::string>()) << "hostname";
      EXPECT_EQ(url->port_text(), test["port"].get<std::string>()) << "port";
      EXPECT_EQ(url->pathname(), test["pathname"].get<std::string>()) << "pathname";
      EXPECT_EQ(url->search(), test["search"].get<std::string>()) << "search";
      EXPECT_EQ(url->hash(), test["hash"].get<std::string>()) << "hash";
      if (test.contains("origin")) {
        EXPECT_EQ(url->origin(), test["origin"].get<std::string>()) << "origin";
      }
      // Parsing the serialisation again gives the same serialisation.
      Result<UrlRecord, UrlFailure> again = parse_exact(url->href());
      EXPECT_TRUE(again.ok() && again->href() == url->href()) << "href does not parse back to itself";
    }
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failures_before) {
      ++passed;
    }
  }
  std::cout << "urltestdata.json cases: " << passed << " of " << cases << " pass\n";
  EXPECT_GT(cases, 800);
}

// toascii.json through domain to ASCII, through the host of
// "https://{input}/x", and through the host and hostname setters on
// "https://x/x" (as WPT's toascii test does).
TEST(UrlWpt, ToAscii) {
  const json data = json::parse(corvelle::testing::read_wpt_file("toascii.json"));
  ASSERT_TRUE(data.is_array());
  int cases = 0;
  int passed = 0;
  int skipped = 0;
  for (const json& test : data) {
    if (test.is_string()) continue;
    ++cases;
    const std::string input = test["input"].get<std::string>();
    const std::optional<std::string> output =
        test["output"].is_null() ? std::nullopt : std::optional<std::string>(test["output"].get<std::string>());
    if (std::find(std::begin(TOASCII_SKIPS), std::end(TOASCII_SKIPS), input) != std::end(TOASCII_SKIPS)) {
      const std::string reason = unicode_version_reason(input);
      EXPECT_FALSE(reason.empty()) << "<" << input << "> is skipped but has no Unicode-version reason";
      std::cout << "skipped toascii.json <" << input << ">: " << reason << "\n";
      ++skipped;
      continue;
    }
    SCOPED_TRACE("<" + input + ">");
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int failures_before = result->total_part_count();

    const ExactBuffer buffer(input);
    Result<std::string, UrlFailure> ascii = domain_to_ascii(buffer.view());
    if (output) {
      EXPECT_TRUE(ascii.ok() && ascii.value() == *output) << "domain to ASCII gives "
                                                          << (ascii.ok() ? ascii.value() : "failure");
    } else {
      EXPECT_TRUE(ascii.has_error()) << "domain to ASCII gives " << ascii.value();
    }

    Result<UrlRecord, UrlFailure> url = parse_exact("https://" + input + "/x");
    if (output) {
      EXPECT_TRUE(url.ok());
      if (url.ok()) {
        EXPECT_EQ(url->host_text(), *output);
        EXPECT_EQ(url->hostname(), *output);
        EXPECT_EQ(url->pathname(), "/x");
        EXPECT_EQ(url->href(), "https://" + *output + "/x");
      }
    } else {
      EXPECT_TRUE(url.has_error()) << "parsed as " << url->href();
    }

    for (const State state : {State::host, State::hostname}) {
      Result<UrlRecord, UrlFailure> setter_url = parse("https://x/x");
      ASSERT_TRUE(setter_url.ok());
      // The setters ignore a failure of the parser.
      (void)parse_with_override(buffer.view(), setter_url.value(), state);
      EXPECT_EQ(setter_url->host_text(), output.value_or("x")) << (state == State::host ? "host" : "hostname")
                                                               << " setter";
    }
    if (result->total_part_count() == failures_before) ++passed;
  }
  std::cout << "toascii.json cases: " << passed << " of " << cases << " pass, " << skipped << " skipped\n";
  EXPECT_GT(cases, 80);
}

// IdnaTestV2.json, run as WPT's IdnaTestV2 test runs it: ToASCII through the
// host of "https://{input}/x". The data follows a newer Unicode version than
// ICU 72 (Unicode 15.0); the cases that differ for that reason alone are
// listed in IDNA_EXPECTED_FAILURES and must keep failing the same way.
#include "url_idna_expected_failures.inc"

TEST(UrlWpt, IdnaTestV2) {
  const json data =
      json::parse(corvelle::testing::replace_lone_surrogate_escapes(corvelle::testing::read_wpt_file("IdnaTestV2.json")));
  ASSERT_TRUE(data.is_array());
  std::set<std::string_view> expected_failures(std::begin(IDNA_EXPECTED_FAILURES), std::end(IDNA_EXPECTED_FAILURES));
  int cases = 0;
  int passed = 0;
  int known = 0;
  std::set<std::string> failed_inputs;
  for (const json& test : data) {
    if (test.is_string()) continue;
    const std::string input = test["input"].get<std::string>();
    // WPT skips the empty input: it cannot be given through new URL().
    if (input.empty()) continue;
    ++cases;
    const std::optional<std::string> output =
        test["output"].is_null() ? std::nullopt : std::optional<std::string>(test["output"].get<std::string>());
    Result<UrlRecord, UrlFailure> url = parse_exact("https://" + input + "/x");
    bool pass = false;
    if (!output) {
      pass = url.has_error();
    } else {
      pass = url.ok() && url->host_text() == *output && url->hostname() == *output && url->pathname() == "/x" &&
             url->href() == "https://" + *output + "/x";
    }
    if (pass) {
      ++passed;
      EXPECT_FALSE(expected_failures.contains(input))
          << "<" << input << "> now passes: remove it from the expected failures";
      continue;
    }
    failed_inputs.insert(input);
    if (expected_failures.contains(input)) {
      ++known;
      continue;
    }
    ADD_FAILURE() << "ToASCII(<" << input << ">) " << test.value("comment", "") << ": expected "
                  << output.value_or("failure") << ", got " << (url.ok() ? url->host_text() : "failure");
  }
  // Each listed case differs for a reason of the Unicode version alone.
  for (std::string_view listed : expected_failures) {
    EXPECT_FALSE(unicode_version_reason(listed).empty()) << "<" << listed << "> has no Unicode-version reason";
  }
  std::cout << "IdnaTestV2.json cases: " << passed << " of " << cases << " pass, " << known
            << " fail as expected (Unicode version)\n";
  EXPECT_GT(cases, 2000);
}

}  // namespace
}  // namespace corvelle::url
