/*
 * Checks the percent-encoding helpers against fixed expected strings: percent_encode with each
 * named set, the space-as-plus option, percent_encode_all_but_alphanumerics, percent_decode, and
 * the utf8 repair and UTF-16 round-trip helpers. Most tests run a table of input and expected
 * pairs through one assertion, streaming the row's input or set name so a failure points at its
 * row. One test ties encoding to the URL parser: a whole page encoded with only alphanumerics left
 * bare must decode back to itself and pass through url::parse as a data URL unchanged.
 */
#include "support/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/url.h"
#include "support/utf8.h"

namespace corvelle::percent {
namespace {

// Every printable ASCII character and DEL, encoded with each set; the
// expected texts spell out each set of the URL Standard.
constexpr std::string_view PRINTABLE = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCXYZ[\\]^_`abcxyz{|}~\x7F";

// Every set encodes the same PRINTABLE sample, so a character shown bare in an expected string is
// outside that set and a %XX triplet means it is inside; the contains loops then cover the control
// and high bytes PRINTABLE leaves out.
TEST(PercentEncoding, EachSetEncodesExactlyItsBytes) {
  struct SetCase {
    const char* name;
    // A reference, so each case names the set object itself rather than holding its own copy.
    const PercentEncodeSet& set;
    std::string_view expected;
  };
  const SetCase cases[] = {
      {"C0 control", C0_CONTROL_PERCENT_ENCODE_SET,
       " !\"#$%&'()*+,-./0123456789:;<=>?@ABCXYZ[\\]^_`abcxyz{|}~%7F"},
      {"fragment", FRAGMENT_PERCENT_ENCODE_SET,
       "%20!%22#$%&'()*+,-./0123456789:;%3C=%3E?@ABCXYZ[\\]^_%60abcxyz{|}~%7F"},
      {"query", QUERY_PERCENT_ENCODE_SET,
       "%20!%22%23$%&'()*+,-./0123456789:;%3C=%3E?@ABCXYZ[\\]^_`abcxyz{|}~%7F"},
      {"special-query", SPECIAL_QUERY_PERCENT_ENCODE_SET,
       "%20!%22%23$%&%27()*+,-./0123456789:;%3C=%3E?@ABCXYZ[\\]^_`abcxyz{|}~%7F"},
      {"path", PATH_PERCENT_ENCODE_SET,
       "%20!%22%23$%&'()*+,-./0123456789:;%3C=%3E%3F@ABCXYZ[\\]%5E_%60abcxyz%7B|%7D~%7F"},
      {"userinfo", USERINFO_PERCENT_ENCODE_SET,
       "%20!%22%23$%&'()*+,-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCXYZ%5B%5C%5D%5E_%60abcxyz%7B%7C%7D~%7F"},
      {"component", COMPONENT_PERCENT_ENCODE_SET,
       "%20!%22%23%24%25%26'()*%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCXYZ%5B%5C%5D%5E_%60abcxyz%7B%7C%7D~%7F"},
      {"application/x-www-form-urlencoded", FORM_URLENCODED_PERCENT_ENCODE_SET,
       "%20%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCXYZ%5B%5C%5D%5E_%60abcxyz%7B%7C%7D%7E%7F"},
      {"version", VERSION_ENCODE_SET,
       " !\"#$%&'()*%2B,-./0123456789:;<=>?@ABCXYZ[\\]^_`abcxyz{|}~%7F"},
      {"non-alphanumeric", NON_ALPHANUMERIC_ENCODE_SET,
       "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C%2D%2E%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCXYZ%5B%5C%5D%5E%5F%60abcxyz%7B%7C%7D%7E%7F"},
  };
  for (const SetCase& c : cases) {
    // All rows share this one assertion, so the set name is streamed in to tell failures apart.
    EXPECT_EQ(percent_encode(PRINTABLE, c.set), c.expected) << c.name;
    // Every set holds the C0 controls (but for none of them 0x20) and every
    // non-ASCII byte.
    for (unsigned byte = 0; byte < 0x20; ++byte) EXPECT_TRUE(c.set.contains(static_cast<unsigned char>(byte))) << c.name;
    // The counter is unsigned with <= 0xFF because an unsigned char counter would wrap to 0 after
    // 0xFF and the loop would never end.
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
      EXPECT_TRUE(c.set.contains(static_cast<unsigned char>(byte))) << c.name;
    }
  }
}

// Encoding works on bytes, not code points: each byte of a multi-byte sequence gets its own
// uppercase triplet.
TEST(PercentEncoding, EncodesMultiByteUtf8ByteByByte) {
  // "é" (C3 A9), "€" (E2 82 AC), "😀" (F0 9F 98 80).
  const std::string text = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(percent_encode(text, PATH_PERCENT_ENCODE_SET), "%C3%A9%E2%82%AC%F0%9F%98%80");
  EXPECT_EQ(percent_encode(text, VERSION_ENCODE_SET), "%C3%A9%E2%82%AC%F0%9F%98%80");
  // The 'x' and '9' around the text show letters and digits pass through bare while every
  // non-ASCII byte is encoded.
  EXPECT_EQ(percent_encode_all_but_alphanumerics("x" + text + "9"), "x%C3%A9%E2%82%AC%F0%9F%98%809");
  // The standard's example: "Say what‽" with the userinfo set.
  EXPECT_EQ(percent_encode("Say what\xE2\x80\xBD", USERINFO_PERCENT_ENCODE_SET), "Say%20what%E2%80%BD");
}

TEST(PercentEncoding, VersionEncodeSet) {
  // The row built with an explicit length of 3 keeps its leading NUL byte; from a plain literal
  // the view would stop at the NUL and be empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1.4.0+7", "1.4.0%2B7"},
      {"1.0.0-beta.1", "1.0.0-beta.1"},
      {"2.0.0-rc.1+build.5", "2.0.0-rc.1%2Bbuild.5"},
      {"1.0.0+b\xC3\xBCild", "1.0.0%2Bb%C3%BCild"},
      {std::string_view("\x00\x1F\x7F", 3), "%00%1F%7F"},
      {"a b/c?d#e", "a b/c?d#e"},
  };
  // Among printable ASCII only '+' is encoded, so '-', '.', ' ', '/', '?' and '#' stay as written
  // while '+' becomes %2B.
  for (const auto& [input, expected] : cases) EXPECT_EQ(percent_encode(input, VERSION_ENCODE_SET), expected);
}

// The page mixes CRLF, quotes, '%', braces, '#' and multi-byte UTF-8, the characters most likely
// to be mangled inside a URL.
TEST(PercentEncoding, OfflinePageEncodingSurvivesTheUrlParser) {
  const std::string page =
      "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>Offline \xE2\x80\x94 "
      "caf\xC3\xA9</title></head>\r\n<body><button onclick=\"location.href='https://app.example.com'\">Try "
      "again</button> 100% {ok} #1 \xF0\x9F\x93\xB6</body></html>\r\n";
  const std::string encoded = percent_encode_all_but_alphanumerics(page);
  for (char c : encoded) {
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '%');
  }
  EXPECT_EQ(percent_decode(encoded), page);
  const std::string data_url = "data:text/html;charset=utf-8," + encoded;
  // href() must reproduce the input byte for byte, so the parser may neither re-encode nor decode
  // the body of the data URL.
  auto url = corvelle::url::parse(data_url);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->href(), data_url);
}

// With SpaceAsPlus::yes a space becomes '+', so a literal '+' has to become %2B for the two to
// stay distinct; the default keeps space as %20.
TEST(PercentEncoding, SpaceAsPlus) {
  EXPECT_EQ(percent_encode("a b+c", FORM_URLENCODED_PERCENT_ENCODE_SET, SpaceAsPlus::yes), "a+b%2Bc");
  EXPECT_EQ(percent_encode("a b", FORM_URLENCODED_PERCENT_ENCODE_SET), "a%20b");
}

TEST(PercentEncoding, Decode) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"%25%s%1G", "%%s%1G"},
      {"\xE2\x80\xBD%25%2E", "\xE2\x80\xBD%."},
      {"%", "%"},
      {"%4", "%4"},
      {"a%zz", "a%zz"},
      {"%41%42%4a%4A", "ABJJ"},
      {"%00%FF", std::string_view("\x00\xFF", 2)},
      {"", ""},
  };
  // A lone '%', '%4' or '%zz' is copied through rather than refused, hex digits match in either
  // case, and the '%' produced by %25 is not read again as the start of an escape.
  for (const auto& [input, expected] : cases) EXPECT_EQ(percent_decode(input), expected) << input;
}

// Each ill-formed piece becomes U+FFFD (EF BF BD): a truncated sequence gives one replacement,
// while the overlong E0 80 80 and out-of-range F4 90 80 80 rows give one per byte.
TEST(Utf8, ReplacesIllFormedSequences) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xC3" "a", "\xEF\xBF\xBD" "a"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(utf8::to_valid(input), expected);
    // Input counts as valid exactly when repair leaves it unchanged, which is why is_valid is
    // compared with input == expected.
    EXPECT_EQ(utf8::is_valid(input), input == expected);
    // Going through UTF-16 and back must give the same repaired text, so to_utf16 has to replace
    // ill-formed input the same way to_valid does.
    EXPECT_EQ(utf8::from_utf16(utf8::to_utf16(input)), expected);
  }
  // The literal is split because 'b' is a hex digit and would otherwise extend the \xD800 escape;
  // the lone surrogate must come back as U+FFFD.
  EXPECT_EQ(utf8::from_utf16(u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace corvelle::percent
