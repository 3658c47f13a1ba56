// The invoke key and the small HTTP value readers of the channels.
#include <gtest/gtest.h>

#include <set>

#include "bridge/http_text.h"
#include "bridge/invoke_key.h"

namespace corvelle::bridge {
namespace {

constexpr std::string_view Z85_ALPHABET =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Generates 64 keys and checks each one's length and characters; the set must end with 64 entries,
// so no two of the 64 repeat.
TEST(InvokeKey, TwentyZ85CharactersFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    InvokeKey key = InvokeKey::generate();
    ASSERT_EQ(key.text().size(), INVOKE_KEY_LENGTH);
    // A character outside the alphabet makes find return npos, and the streamed character names
    // the one that failed.
    for (char c : key.text()) EXPECT_NE(Z85_ALPHABET.find(c), std::string_view::npos) << c;
    seen.insert(key.text());
  }
  EXPECT_EQ(seen.size(), 64U);
  // The process's key is made once.
  EXPECT_EQ(&process_invoke_key(), &process_invoke_key());
  EXPECT_EQ(process_invoke_key().text().size(), INVOKE_KEY_LENGTH);
}

// Each rejected input differs from the 20-character key in exactly one way: one character short,
// one extra, an upper-case first letter, a changed last digit, or empty.
TEST(InvokeKey, MatchesOnlyTheSameBytes) {
  InvokeKey key = InvokeKey::from_text("abcdefghij0123456789");
  EXPECT_TRUE(key.matches("abcdefghij0123456789"));
  EXPECT_FALSE(key.matches("abcdefghij012345678"));
  EXPECT_FALSE(key.matches("abcdefghij01234567890"));
  EXPECT_FALSE(key.matches("Abcdefghij0123456789"));
  EXPECT_FALSE(key.matches("abcdefghij0123456788"));
  EXPECT_FALSE(key.matches(""));
  // The explicit length keeps the trailing NUL, so this text has the key's length and its first 19
  // bytes, and differs only in the last byte.
  EXPECT_FALSE(key.matches(std::string_view("abcdefghij012345678\0", 20)));
}

// Space, tab and printable punctuation pass, and so does the empty text; DEL, newline, NUL and the
// two-byte UTF-8 sequence each fail.
TEST(HttpText, VisibleAscii) {
  EXPECT_TRUE(is_visible_ascii("abc 123 ~!\t"));
  EXPECT_TRUE(is_visible_ascii(""));
  EXPECT_FALSE(is_visible_ascii("a\x7F"));
  EXPECT_FALSE(is_visible_ascii("a\nb"));
  EXPECT_FALSE(is_visible_ascii(std::string_view("a\0b", 3)));
  EXPECT_FALSE(is_visible_ascii("\xC3\xA9"));
}

// Leading zeros are accepted and 4294967295 is the largest value read; one past it, signs,
// surrounding spaces, hex, exponent, fraction and empty text all give nullopt.
TEST(HttpText, DecimalNumbers) {
  EXPECT_EQ(parse_decimal_u32("0"), 0U);
  EXPECT_EQ(parse_decimal_u32("007"), 7U);
  EXPECT_EQ(parse_decimal_u32("4294967295"), 4294967295U);
  for (const char* bad : {"", "4294967296", "99999999999999999999", "-0", "+1", " 1", "1 ", "0x10", "1e3", "1.0"}) {
    EXPECT_EQ(parse_decimal_u32(bad), std::nullopt) << bad;
  }
}

// Only the essence is compared: lower-cased, trimmed and without parameters. The failing rows show
// that a parameter needs a name, an '=' and a value, a quoted value must close, and a space inside
// the type, a second slash or a list is refused.
TEST(HttpText, MediaTypes) {
  struct Case {
    const char* value;
    const char* essence;  // nullptr: does not parse
  };
  const Case cases[] = {
      {"application/json", "application/json"},
      {"Application/JSON", "application/json"},
      {" application/json ", "application/json"},
      {"application/json;charset=utf-8", "application/json"},
      {"application/json; charset=\"utf-8\"; q=1", "application/json"},
      {"application/json;", "application/json"},
      {"text/plain; x=\"a\\\"b\"", "text/plain"},
      {"*/*", "*/*"},
      {"application/vnd.x+json", "application/vnd.x+json"},
      {"", nullptr},
      {"application", nullptr},
      {"application/", nullptr},
      {"/json", nullptr},
      {"application/json charset", nullptr},
      {"application/json; charset", nullptr},
      {"application/json; charset=", nullptr},
      {"application/json; charset=\"open", nullptr},
      {"app lication/json", nullptr},
      {"application/json/x", nullptr},
      {"text/plain, application/json", nullptr},
  };
  for (const Case& c : cases) {
    auto parsed = parse_media_type(c.value);
    if (c.essence == nullptr) {
      EXPECT_FALSE(parsed) << c.value;
    } else {
      ASSERT_TRUE(parsed) << c.value;
      EXPECT_EQ(parsed->essence, c.essence);
    }
  }
}

}  // namespace
}  // namespace corvelle::bridge
