#include "support/ascii.h"

#include <gtest/gtest.h>

namespace corvelle::ascii {
namespace {

// Only A-Z move: the characters around them in the ASCII table ('@', '[',
// '`', '{'), digits, and bytes of UTF-8 sequences ("É" is C3 89) stay.
TEST(Ascii, LowersOnlyAsciiLetters) {
  struct Case {
    std::string_view in;
    std::string_view lower;
  };
  const Case cases[] = {
      {"", ""},
      {"HTTPS", "https"},
      {"Content-Type", "content-type"},
      {"@AZ[`az{", "@az[`az{"},
      {"0129", "0129"},
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(lowered(c.in), c.lower);
    std::string text(c.in);
    lower_in_place(text);
    EXPECT_EQ(text, c.lower);
  }
  EXPECT_EQ(to_upper('a'), 'A');
  EXPECT_EQ(to_upper('z'), 'Z');
  EXPECT_EQ(to_upper('{'), '{');
  EXPECT_EQ(to_upper('`'), '`');
  static_assert(to_lower('Q') == 'q' && to_lower('\xC3') == '\xC3');
}

TEST(Ascii, ComparesIgnoringOnlyTheCaseOfAsciiLetters) {
  EXPECT_TRUE(equal_ignoring_case("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(equal_ignoring_case("", ""));
  EXPECT_FALSE(equal_ignoring_case("Location", "Locations"));
  EXPECT_FALSE(equal_ignoring_case("@", "`"));  // 0x40 and 0x60 differ by the case bit
  EXPECT_FALSE(equal_ignoring_case("[", "{"));
  EXPECT_FALSE(equal_ignoring_case("\xC3\x89", "\xC3\xA9"));  // É and é: not ASCII
}

}  // namespace
}  // namespace corvelle::ascii
