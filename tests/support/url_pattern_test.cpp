// URL Pattern beyond the web-platform-tests data: error texts for malformed
// pattern strings and constructor strings, the permission table's defaults,
// matching a URL record, and groups that did not match.

#include "support/url_pattern.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/url.h"
#include "support/url_pattern_constructor_string.h"
#include "support/url_pattern_tokenizer.h"

namespace corvelle::url_pattern {

void PrintTo(const UrlPatternInit& init, std::ostream* out) {
  auto show = [&](const char* name, const std::optional<std::string>& value) {
    *out << name << "=" << (value ? "\"" + *value + "\"" : "(none)") << " ";
  };
  show("protocol", init.protocol);
  show("username", init.username);
  show("password", init.password);
  show("hostname", init.hostname);
  show("port", init.port);
  show("pathname", init.pathname);
  show("search", init.search);
  show("hash", init.hash);
  show("baseURL", init.base_url);
}

namespace {

struct ErrorCase {
  const char* pattern;
  const char* message;  // the whole error text
};

TEST(UrlPattern, MalformedPathnamePatternsSayWhatIsWrong) {
  const ErrorCase table[] = {
      {"/{a", "invalid pathname pattern \"/{a\": expected '}' at position 3 but found the end of the pattern"},
      {"/a}", "invalid pathname pattern \"/a}\": expected the end of the pattern at position 2 but found '}'"},
      {"/{a{b}}", "invalid pathname pattern \"/{a{b}}\": expected '}' at position 3 but found '{'"},
      {"/:", "invalid pathname pattern \"/:\": a ':' is not followed by a group name at position 1"},
      {"/:1a", "invalid pathname pattern \"/:1a\": a ':' is not followed by a group name at position 1"},
      {"/(a", "invalid pathname pattern \"/(a\": a regular expression group is not closed at position 1"},
      {"/()", "invalid pathname pattern \"/()\": a regular expression group is empty at position 1"},
      {"/(?:a)", "invalid pathname pattern \"/(?:a)\": a regular expression group begins with '?' at position 1"},
      {"/(a(b))",
       "invalid pathname pattern \"/(a(b))\": a regular expression group holds a capturing group (only '(?' may "
       "open a group inside) at position 1"},
      {"/(\xc3\xa9)",
       "invalid pathname pattern \"/(\xc3\xa9)\": a regular expression group holds a non-ASCII code point at "
       "position 1"},
      {"/(a\\", "invalid pathname pattern \"/(a\\\": a regular expression group ends in a backslash at position 1"},
      {"/a\\", "invalid pathname pattern \"/a\\\": a backslash ends the pattern at position 2"},
      {"/:a/:a", "invalid pathname pattern \"/:a/:a\": the group name 'a' is used twice"},
      {"/a?", "invalid pathname pattern \"/a?\": expected the end of the pattern at position 2 but found a "
              "modifier"},
      {"/([a-)", "invalid pathname pattern \"/([a-)\": invalid regular expression \"^(?:\\/([a-))$\": invalid "
                 "character class range at offset 10"},
      {"/(\\q)", "invalid pathname pattern \"/(\\q)\": invalid regular expression \"^(?:\\/(\\q))$\": invalid "
                 "escape at offset 8"},
      {"/((?<=a+)b)",
       "invalid pathname pattern \"/((?<=a+)b)\": regular expression \"^(?:\\/((?<=a+)b))$\" needs what the "
       "matching engine cannot do as ECMAScript does: a lookbehind of unbounded length"},
  };
  for (const ErrorCase& c : table) {
    UrlPatternInit init;
    init.pathname = c.pattern;
    auto pattern = UrlPattern::create(UrlPatternInput(init));
    ASSERT_TRUE(pattern.has_error()) << c.pattern << " compiled; pathname " << pattern->pathname();
    EXPECT_EQ(pattern.error().message, c.message);
  }
}

TEST(UrlPattern, MalformedConstructorStringsSayWhatIsWrong) {
  const ErrorCase table[] = {
      {"/relative", "the pattern \"/relative\" has no protocol and there is no base URL to take one from"},
      {"", "the pattern \"\" has no protocol and there is no base URL to take one from"},
      {"ht tp://a.test", "invalid protocol pattern \"ht tp\": invalid protocol \"ht tp\""},
      {"https://exa mple.test", "invalid hostname pattern \"exa mple.test\": invalid hostname \"exa mple.test\""},
      {"https://a.test:99999", "invalid port pattern \"99999\": invalid port \"99999\""},
      {"https://[::1]/", "invalid hostname pattern \"[::1]\": a ':' is not followed by a group name at position 1"},
      {"https://[\\:\\:1x]/", "invalid hostname pattern \"[\\:\\:1x]\": invalid IPv6 hostname \"[::1x]\""},
      {"https://a.test/{x", "invalid pathname pattern \"/{x\": expected '}' at position 3 but found the end of the "
                            "pattern"},
      {"(ht(tp)://a.test",
       "invalid protocol pattern \"(ht(tp)\": a regular expression group holds a capturing group (only '(?' may "
       "open a group inside) at position 0"},
      {"https://a.test/#(?<=x*)",
       "invalid hash pattern \"(?<=x*)\": a regular expression group begins with '?' at position 0"},
  };
  for (const ErrorCase& c : table) {
    auto pattern = UrlPattern::create(UrlPatternInput(std::string(c.pattern)));
    ASSERT_TRUE(pattern.has_error()) << c.pattern << " compiled";
    EXPECT_EQ(pattern.error().message, c.message) << c.pattern;
  }
}

TEST(UrlPattern, BaseUrlWithAnInitDictionaryIsAnError) {
  UrlPatternInit init;
  init.pathname = "/a";
  auto pattern = UrlPattern::create(UrlPatternInput(init), std::string_view("https://a.test/"));
  ASSERT_TRUE(pattern.has_error());
  auto ok = UrlPattern::create(UrlPatternInput(init));
  ASSERT_TRUE(ok.ok());
  auto matched = ok->test(UrlPatternInput(init), std::string_view("https://a.test/"));
  ASSERT_TRUE(matched.has_error());
  EXPECT_EQ(matched.error().message, "a base URL cannot be given with a URLPatternInit; use its baseURL member");
}

TEST(UrlPattern, ConstructorStringComponents) {
  struct Case {
    const char* input;
    UrlPatternInit expected;
  };
  auto init = [](std::optional<std::string> protocol, std::optional<std::string> username,
                 std::optional<std::string> password, std::optional<std::string> hostname,
                 std::optional<std::string> port, std::optional<std::string> pathname,
                 std::optional<std::string> search, std::optional<std::string> hash) {
    return UrlPatternInit{protocol, username, password, hostname, port, pathname, search, hash, std::nullopt};
  };
  const Case table[] = {
      {"https://*.example.test/app/*",
       init("https", {}, {}, "*.example.test", "", "/app/*", {}, {})},
      {"https://user:123@h.test:8080/p?q#f", init("https", "user", "123", "h.test", "8080", "/p", "q", "f")},
      // ":p" is a named group, not a password.
      {"https://u:p@h.test", init("https", "u:p", {}, "h.test", "", {}, {}, {})},
      {"https://h.test#f", init("https", {}, {}, "h.test", "", "/", "", "f")},
      {"data:,hi", init("data", {}, {}, "", "", ",hi", {}, {})},
      // Without a protocol suffix (":text" is a named group) it is all pathname.
      {"data:text", init({}, {}, {}, {}, {}, "data:text", {}, {})},
      {"https://[\\:\\:1]:443/", init("https", {}, {}, "[\\:\\:1]", "443", "/", {}, {})},
      {"https://h.test/{a:b}c", init("https", {}, {}, "h.test", "", "/{a:b}c", {}, {})},
      {"?q", init({}, {}, {}, {}, {}, {}, "q", {})},
      {"#f", init({}, {}, {}, {}, {}, {}, {}, "f")},
      {"/p", init({}, {}, {}, {}, {}, "/p", {}, {})},
  };
  for (const Case& c : table) {
    auto parsed = parse_a_constructor_string(c.input);
    ASSERT_TRUE(parsed.ok()) << c.input << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.expected) << c.input;
  }
}

TEST(UrlPattern, TokenizerPolicies) {
  // Strict fails at the first bad token; lenient turns it into invalid-char.
  auto strict = tokenize(std::string_view("a:(b"), TokenizePolicy::strict);
  ASSERT_TRUE(strict.has_error());
  EXPECT_EQ(strict.error().message, "a ':' is not followed by a group name at position 1");
  auto lenient = tokenize(std::string_view("a:(b"), TokenizePolicy::lenient);
  ASSERT_TRUE(lenient.ok());
  std::vector<TokenType> types;
  for (const Token& token : *lenient) types.push_back(token.type);
  EXPECT_EQ(types, (std::vector<TokenType>{TokenType::character, TokenType::invalid_char, TokenType::invalid_char,
                                           TokenType::character, TokenType::end}));
  // Positions count code points, not bytes.
  auto positions = tokenize(std::string_view("\xc3\xa9:n"), TokenizePolicy::strict);
  ASSERT_TRUE(positions.ok());
  EXPECT_EQ((*positions)[1].index, 1u);
  EXPECT_EQ((*positions)[1].value, "n");
}

// The shell's permission table compiles its constructor strings with three
// wildcard defaults.
TEST(UrlPattern, PermissionTableDefaults) {
  struct Case {
    const char* constructor_string;
    const char* pathname;
    const char* search;
    const char* hash;
    std::vector<const char*> matching;
    std::vector<const char*> not_matching;
  };
  const Case table[] = {
      // Scheme and host alone: every path, query and fragment on the default port.
      {"https://app.example.test", "*", "*", "*",
       {"https://app.example.test/", "https://app.example.test/x/y?q=1#f", "https://app.example.test:443/a",
        "https://u:p@app.example.test/"},
       {"https://app.example.test:8443/", "http://app.example.test/", "https://a.app.example.test/",
        "https://app.example.testx/"}},
      // The path "/" alone and empty search and hash become wildcards too.
      {"https://app.example.test/", "*", "*", "*", {"https://app.example.test/deep/path?x#y"}, {}},
      {"https://app.example.test/?", "*", "*", "*", {"https://app.example.test/p?x"}, {}},
      {"https://app.example.test/#", "*", "*", "*", {"https://app.example.test/p#x"}, {}},
      // Subdomains of any depth, but not the host itself.
      {"https://*.app.example.test", "*", "*", "*",
       {"https://a.app.example.test/", "https://a.b.app.example.test/x?y#z"},
       {"https://app.example.test/", "https://xapp.example.test/", "https://a.app.example.test:8443/"}},
      // Given components stay as they are.
      {"https://app.example.test/app/*", "/app/*", "*", "*",
       {"https://app.example.test/app/", "https://app.example.test/app/x?q"}, {"https://app.example.test/other"}},
      {"https://app.example.test/p?x=1#top", "/p", "x=1", "top",
       {"https://app.example.test/p?x=1#top"}, {"https://app.example.test/p?x=2#top", "https://app.example.test/p"}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.constructor_string);
    auto pattern = parse_url_pattern(c.constructor_string);
    ASSERT_TRUE(pattern.ok()) << pattern.error().message;
    EXPECT_EQ(pattern->pathname(), c.pathname);
    EXPECT_EQ(pattern->search(), c.search);
    EXPECT_EQ(pattern->hash(), c.hash);
    for (const char* url : c.matching) {
      auto matched = pattern->test(UrlPatternInput(std::string(url)));
      ASSERT_TRUE(matched.ok());
      EXPECT_TRUE(*matched) << url;
    }
    for (const char* url : c.not_matching) {
      auto matched = pattern->test(UrlPatternInput(std::string(url)));
      ASSERT_TRUE(matched.ok());
      EXPECT_FALSE(*matched) << url;
    }
  }
  // Without the defaults the standard leaves an explicit "/" as it is.
  auto standard = UrlPattern::create(UrlPatternInput(std::string("https://app.example.test/")));
  ASSERT_TRUE(standard.ok());
  EXPECT_EQ(standard->pathname(), "/");
  // The permission table has no base URL, so a protocol is required.
  auto relative = parse_url_pattern("//app.example.test");
  ASSERT_TRUE(relative.has_error());
  EXPECT_EQ(relative.error().message, "the pattern \"//app.example.test\" has no protocol");
}

TEST(UrlPattern, MatchesAUrlRecord) {
  auto pattern = parse_url_pattern("https://*.app.example.test");
  ASSERT_TRUE(pattern.ok());
  auto url = url::parse("https://Sub.App.Example.Test/x?y#z");
  ASSERT_TRUE(url.ok());
  auto result = pattern->exec(*url);
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE(result->has_value());
  const UrlPatternResult& match = **result;
  ASSERT_EQ(match.inputs.size(), 1u);
  EXPECT_EQ(std::get<std::string>(match.inputs[0]), "https://sub.app.example.test/x?y#z");
  EXPECT_EQ(match.hostname.input, "sub.app.example.test");
  EXPECT_EQ(match.hostname.group("0"), "sub");
  EXPECT_EQ(match.pathname.group("0"), "/x");
}

// An optional group that did not match is undefined; one that matched the
// empty string is "".
TEST(UrlPattern, UnmatchedGroupsAreAbsentNotEmpty) {
  UrlPatternInit init;
  init.pathname = "/:a?/:b(x*)";
  auto pattern = UrlPattern::create(UrlPatternInput(init));
  ASSERT_TRUE(pattern.ok()) << pattern.error().message;
  UrlPatternInit input;
  input.pathname = "/";
  auto result = pattern->exec(UrlPatternInput(input));
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE(result->has_value());
  const UrlPatternComponentResult& pathname = (*result)->pathname;
  EXPECT_TRUE(pathname.has_group("a"));
  EXPECT_EQ(pathname.group("a"), std::nullopt);
  EXPECT_EQ(pathname.group("b"), std::optional<std::string>(""));
  EXPECT_FALSE(pathname.has_group("c"));
}

TEST(UrlPattern, IgnoreCaseAndRegExpGroups) {
  UrlPatternOptions options;
  options.ignore_case = IgnoreCase::yes;
  auto pattern = UrlPattern::create(UrlPatternInput(std::string("https://h.test/Foo/:id(\\d+)")), options);
  ASSERT_TRUE(pattern.ok()) << pattern.error().message;
  EXPECT_TRUE(pattern->has_regexp_groups());
  auto matched = pattern->exec(UrlPatternInput(std::string("https://h.test/fOO/42")));
  ASSERT_TRUE(matched.ok());
  ASSERT_TRUE(matched->has_value());
  EXPECT_EQ((*matched)->pathname.group("id"), "42");
  auto case_sensitive = UrlPattern::create(UrlPatternInput(std::string("https://h.test/Foo/:id")));
  ASSERT_TRUE(case_sensitive.ok());
  EXPECT_FALSE(case_sensitive->has_regexp_groups());
  auto not_matched = case_sensitive->test(UrlPatternInput(std::string("https://h.test/fOO/42")));
  ASSERT_TRUE(not_matched.ok());
  EXPECT_FALSE(*not_matched);
}

// Ill-formed UTF-8 (such as an encoded lone surrogate) is read as U+FFFD,
// in patterns and in the URLs they match.
TEST(UrlPattern, IllFormedUtf8IsReadAsReplacementCharacter) {
  UrlPatternInit init;
  init.pathname = "/\xed\xa0\x80";
  auto pattern = UrlPattern::create(UrlPatternInput(init));
  ASSERT_TRUE(pattern.ok()) << pattern.error().message;
  // Each of the three bytes is an ill-formed subsequence of its own.
  EXPECT_EQ(pattern->pathname(), "/%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  UrlPatternInit input;
  input.pathname = "/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd";
  auto matched = pattern->test(UrlPatternInput(input));
  ASSERT_TRUE(matched.ok());
  EXPECT_TRUE(*matched);
  auto name = UrlPattern::create(UrlPatternInput(std::string("https://h.test/:\xed\xa0\x80")));
  ASSERT_TRUE(name.has_error());
}

// The standard's regular expression for many wildcards in a row backtracks
// for longer than anyone can wait; the match ends with an error instead.
TEST(UrlPattern, RunawayBacktrackingEndsWithAnError) {
  std::string hostname;
  for (int i = 0; i < 64; ++i) hostname += "*";
  hostname += "example.test";
  auto pattern = UrlPattern::create(UrlPatternInput(std::string("https://" + hostname)));
  ASSERT_TRUE(pattern.ok()) << pattern.error().message;
  auto matched = pattern->test(UrlPatternInput(std::string("https://example.test/")));
  ASSERT_TRUE(matched.has_error());
  EXPECT_NE(matched.error().message.find("backtracks too much on this input; the match was stopped"),
            std::string::npos)
      << matched.error().message;
  // The constructor runs the protocol's expression against the special
  // schemes; there the error fails the construction.
  std::string protocol = "http";
  for (int i = 0; i < 64; ++i) protocol += "*";
  auto constructed = UrlPattern::create(UrlPatternInput(protocol + "x://example.test"));
  ASSERT_TRUE(constructed.has_error());
  EXPECT_NE(constructed.error().message.find("the match was stopped"), std::string::npos)
      << constructed.error().message;
}

}  // namespace
}  // namespace corvelle::url_pattern
