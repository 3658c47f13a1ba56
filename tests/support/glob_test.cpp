/*
 * Checks the glob matcher: compile turns pattern text into a Pattern or an error message, and the
 * Pattern's matches tests a whole label against it. A table of pattern, label and expected result
 * covers literals, ?, *, bracket classes, punctuation taken literally, and labels with ill-formed
 * UTF-8. Separate tests check the exact error texts for malformed patterns, that a label is
 * matched over its full string_view length even past a NUL, and that a copied Pattern gives the
 * same answers on repeated calls.
 */
#include "support/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace corvelle::glob {
namespace {

// Both strings are NUL-terminated C strings, so no row can hold an embedded NUL; those labels are
// tested through std::string_view in LabelsWithNulAreMatchedWhole.
struct Case {
  const char* pattern;
  const char* label;
  bool matches;
};

// Every row except "[!]" must compile. The long all-'a' label with no final 'b' must fail against
// "a*a*a*a*b", while the same run ending in 'b' must match.
const Case CASES[] = {
    // Literals: the whole label, case-sensitive.
    {"main", "main", true},
    {"main", "Main", false},
    {"main", "main2", false},
    {"main", "mai", false},
    {"main", "", false},
    {"", "", true},
    {"", "main", false},
    // ?
    {"ma?n", "main", true},
    {"ma?n", "man", false},
    {"????", "main", true},
    {"???", "main", false},
    {"?", "\xC3\xA9", true},  // one code point, two bytes
    {"??", "\xC3\xA9", false},
    {"?", "\xF0\x9F\x98\x80", true},
    // *
    {"*", "", true},
    {"*", "main", true},
    {"m*", "main", true},
    {"*n", "main", true},
    {"m*n", "mn", true},
    {"m*n", "main", true},
    {"m*n", "mainx", false},
    {"*a*", "main", true},
    {"*x*", "main", false},
    {"a*b*c", "abc", true},
    {"a*b*c", "aXbYc", true},
    {"a*b*c", "aXbYcZ", false},
    {"a*b*c", "acb", false},
    {"*ab", "aab", true},
    {"*ab", "abab", true},
    {"*aab", "aaab", true},
    {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", true},
    {"*?", "", false},
    {"*?", "x", true},
    {"?*?", "x", false},
    {"?*?", "xy", true},
    // There is no separator: * and ? match '/', and ** is *.
    {"*", "a/b", true},
    {"a*b", "a/x/b", true},
    {"a?b", "a/b", true},
    {"**", "a/b/c", true},
    {"a/**/b", "a/x/y/b", true},
    {"a/**", "a/", true},
    {"a**b", "aXYb", true},
    {"***", "", true},
    // Classes.
    {"[abc]", "b", true},
    {"[abc]", "d", false},
    {"[abc]", "", false},
    {"[abc]", "ab", false},
    {"[a-z]ain", "main", true},
    {"[a-z]ain", "Main", false},
    {"[A-Za-z0-9_]", "Q", true},
    {"[A-Za-z0-9_]", "-", false},
    {"[!a-z]ain", "Main", true},
    {"[!a-z]ain", "main", false},
    {"[!a-z]", "", false},
    {"[]]", "]", true},
    {"[]]", "[", false},
    {"[]a]", "a", true},
    {"[!]]", "]", false},
    {"[!]]", "x", true},
    {"[]-a]", "^", true},  // ']' to 'a' is a range
    {"[-a]", "-", true},
    {"[a-]", "-", true},
    {"[a-]", "b", false},
    {"[!-]", "-", false},
    {"[--/]", ".", true},  // '-' to '/'
    {"[*]", "*", true},
    {"[*]", "x", false},
    {"[?]", "?", true},
    {"[?]", "x", false},
    {"[[]", "[", true},
    {"[!]", "!", false},  // "[!]" is unclosed; see the malformed cases
    {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
    {"[\xC3\xA0-\xC3\xBF]", "e", false},
    {"[!\xC3\xA9]", "\xC3\xA9", false},
    {"[!\xC3\xA9]", "e", true},
    {"[a-c][0-9]*", "b7-window", true},
    // Other characters are literal.
    {"]", "]", true},
    {"a\\*", "a\\xyz", true},  // no backslash escape
    {"a\\*", "a*", false},
    {"!main", "!main", true},
    {"^main", "^main", true},
    {"{a,b}", "{a,b}", true},
    {"{a,b}", "a", false},
    {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},
    // Ill-formed UTF-8 in a label: each stray byte is one character that only
    // ?, * and a negated class match.
    {"?", "\xFF", true},
    {"*",
     "a\xFF"
     "b",
     true},
    {"a?b",
     "a\xFF"
     "b",
     true},
    {"a??b",
     "a\xC3"
     "b",
     false},
    {"[!a]", "\xFF", true},
    {"[a-z]", "\xFF", false},
    {"a?", "a\xC3", true},
};

TEST(Glob, MatchesLabels) {
  for (const Case& c : CASES) {
    // "[!]" has no closing ']', so compile refuses it (see RefusesMalformedPatterns); its row
    // stays in the table only to record that it is not a class that matches '!'.
    if (std::string_view(c.pattern) == "[!]") continue;
    // ASSERT_TRUE returns from the test, so the first pattern that fails to compile stops every
    // later row from being checked.
    auto pattern = compile(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->matches(c.label), c.matches)
        << "pattern \"" << c.pattern << "\" label \"" << c.label << "\"";
  }
}

TEST(Glob, MainMatchesOnlyMain) {
  // The test shows that source() gives back the exact text the pattern was compiled from.
  auto pattern = compile_glob("main");
  ASSERT_TRUE(pattern.ok());
  EXPECT_EQ(pattern->source(), "main");
  EXPECT_TRUE(pattern->matches("main"));
  // A literal pattern must equal the whole label: a prefix, suffix, other case, trailing '/' or
  // trailing space all fail.
  for (const char* other : {"", "mai", "mainx", "xmain", "MAIN", "main/", "main ", "settings"}) {
    EXPECT_FALSE(pattern->matches(other)) << other;
  }
}

TEST(Glob, LabelsWithNulAreMatchedWhole) {
  auto pattern = compile("main");
  ASSERT_TRUE(pattern.ok());
  // The label is six bytes, so matching uses the string_view length rather than stopping at the
  // NUL; "main" is shorter and fails.
  EXPECT_FALSE(pattern->matches(std::string_view("main\0x", 6)));
  auto star = compile("a*");
  ASSERT_TRUE(star.ok());
  // * takes the NUL like any other byte, so "a*" matches all three bytes.
  EXPECT_TRUE(star->matches(std::string_view("a\0b", 3)));
}

TEST(Glob, RefusesMalformedPatterns) {
  struct Malformed {
    const char* pattern;
    const char* message;
  };
  // For an unclosed class the offset is that of its '['. For a backwards range it is the range's
  // first character: 1 in "[z-a]", and 3 in "x[!9-0]", just after the '!'. For bad UTF-8 it is the
  // first offending byte, shown in hex. "[]" and "[!]" are unclosed because a ']' right after "["
  // or "[!" is taken as a member of the class.
  const Malformed cases[] = {
      {"[", "invalid glob pattern: the '[' at offset 0 has no closing ']'"},
      {"[abc", "invalid glob pattern: the '[' at offset 0 has no closing ']'"},
      {"main[", "invalid glob pattern: the '[' at offset 4 has no closing ']'"},
      {"[]", "invalid glob pattern: the '[' at offset 0 has no closing ']'"},
      {"[!]", "invalid glob pattern: the '[' at offset 0 has no closing ']'"},
      {"[!", "invalid glob pattern: the '[' at offset 0 has no closing ']'"},
      {"[a-", "invalid glob pattern: the '[' at offset 0 has no closing ']'"},
      {"a[b]c[d", "invalid glob pattern: the '[' at offset 5 has no closing ']'"},
      {"[z-a]", "invalid glob pattern: the range \"z-a\" at offset 1 ends before it starts"},
      {"x[!9-0]", "invalid glob pattern: the range \"9-0\" at offset 3 ends before it starts"},
      {"ma\xFFin", "invalid glob pattern: byte 0xFF at offset 2 is not well-formed UTF-8"},
      {"[\xC3]", "invalid glob pattern: byte 0xC3 at offset 1 is not well-formed UTF-8"},
      {"\xED\xA0\x80", "invalid glob pattern: byte 0xED at offset 0 is not well-formed UTF-8"},
  };
  // Each pattern must fail with exactly the listed message.
  for (const Malformed& c : cases) {
    auto pattern = compile(c.pattern);
    ASSERT_TRUE(pattern.has_error()) << "accepted: " << c.pattern;
    EXPECT_EQ(pattern.error(), c.message) << c.pattern;
  }
}

TEST(Glob, CompiledPatternIsReusable) {
  auto pattern = compile("w[0-9]*");
  ASSERT_TRUE(pattern.ok());
  // The copy is matched three times, so calling matches must leave the Pattern unchanged; "w12/x"
  // also shows * crossing '/'.
  Pattern copy = pattern.value();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(copy.matches("w1"));
    EXPECT_TRUE(copy.matches("w12/x"));
    EXPECT_FALSE(copy.matches("wx"));
  }
}

}  // namespace
}  // namespace corvelle::glob
