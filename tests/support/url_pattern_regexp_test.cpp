// The ECMAScript "v" regular expressions of URL Pattern, matched by ICU:
// checked against Node's own RegExp on the same sources and inputs.
#include "support/url_pattern_regexp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace corvelle::url_pattern {
namespace {

enum class Expect {
  same,         // compiles here and in Node, and every input gives Node's result
  invalid,      // a syntax error here and in Node
  unsupported,  // valid ECMAScript that the ICU engine cannot reproduce: refused
};

struct RegExpCase {
  const char* source;
  const char* flags;  // "v" or "vi"
  Expect expect;
  std::vector<std::string> inputs;
};

const std::vector<RegExpCase>& cases() {
  static const std::vector<RegExpCase> table = {
      // The forms the URL Pattern generator writes.
      {"^\\/foo\\/bar$", "v", Expect::same, {"/foo/bar", "/foo/ba", "/foo/bar/"}},
      {"^(?:\\/([^\\/]+?))?$", "v", Expect::same, {"", "/", "/a", "/a/b"}},
      {"^(?:\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*))?$", "v", Expect::same, {"", "/a", "/a/b/c", "//"}},
      {"^((?:.*)*)$", "v", Expect::same, {"", "abc"}},
      {"^(.*)?$", "v", Expect::same, {"", "x"}},
      {"^(.*)?(.*)$", "v", Expect::same, {"", "x", "xy"}},
      {"^([^\\.]+?)?$", "v", Expect::same, {"", "a", "a.b"}},
      {"^(?:(?:foo))?$", "v", Expect::same, {"", "foo", "fo"}},
      {"^\\/([[a-z]--a])$", "v", Expect::same, {"/a", "/z", "/A"}},
      {"^\\/([\\d&&[0-1]])$", "v", Expect::same, {"/0", "/1", "/3"}},
      {"^\\/((?<x>a))$", "v", Expect::same, {"/a", "/b"}},
      {"^\\/foo\\/(bar(?<x>baz))$", "v", Expect::same, {"/foo/barbaz"}},
      {"", "v", Expect::same, {"", "a"}},
      {"(?:)", "v", Expect::same, {"a"}},
      // Character classes and escapes keep their ECMAScript meaning.
      {"^\\d+$", "v", Expect::same, {"123", "\xd9\xa3", "12a"}},
      {"^\\w+$", "v", Expect::same, {"ab_9", "\xc3\xa9", "a-b"}},
      {"^\\w+$", "vi", Expect::same, {"ab_9", "\xc5\xbf", "\xe2\x84\xaa"}},
      {"^\\s$", "v", Expect::same, {" ", "\t", "\x0b", "\xef\xbb\xbf", "\xc2\x85", "\xe3\x80\x80", "a"}},
      {"^.$", "v", Expect::same, {"a", "\n", "\r", "\xe2\x80\xa8", "\xc2\x85", "\xf0\x9f\x98\x80"}},
      {"^a$", "v", Expect::same, {"a", "a\n"}},
      {"\\bfoo\\b", "v", Expect::same, {"a foo b", "afoo", "foo", "\xc3\xa9" "foo"}},
      {"\\Bo\\B", "v", Expect::same, {"foo", "o"}},
      {"^[^a]$", "vi", Expect::same, {"a", "A", "b"}},
      {"^[a-z]+$", "vi", Expect::same, {"ABC", "\xc5\xbf", "\xe2\x84\xaa"}},
      {"^\\p{Lu}$", "v", Expect::same, {"A", "a", "\xc3\x89"}},
      {"^\\p{Lu}$", "vi", Expect::same, {"A", "a"}},
      {"^\\P{Lu}$", "vi", Expect::same, {"A", "a", "1"}},
      {"^\\p{Script=Greek}+$", "v", Expect::same, {"\xce\xb1\xce\xb2", "ab"}},
      {"^\\p{sc=Grek}$", "v", Expect::same, {"\xce\xb1"}},
      {"^\\p{scx=Grek}$", "v", Expect::same, {"\xce\xb1"}},
      {"^\\p{General_Category=Decimal_Number}$", "v", Expect::same, {"7", "x"}},
      {"^\\p{ASCII_Hex_Digit}+$", "v", Expect::same, {"09afAF", "g"}},
      {"^\\p{Any}$", "v", Expect::same, {"\xf4\x8f\xbf\xbf"}},
      {"^\\p{Assigned}$", "v", Expect::same, {"a", "\xef\xbf\xbe"}},
      {"^\\p{RGI_Emoji}$", "v", Expect::same, {"\xf0\x9f\x98\x80", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", "a"}},
      {"^[\\q{abc|d|}x]$", "v", Expect::same, {"abc", "d", "", "x", "ab"}},
      {"^[\\q{abc|d}--\\q{abc}]$", "v", Expect::same, {"abc", "d"}},
      {"^[\\q{ABC}]$", "vi", Expect::same, {"abc", "aBc", "ab"}},
      {"^[\\p{L}&&\\p{ASCII}]+$", "v", Expect::same, {"abc", "\xc3\xa9"}},
      {"^[[a-z]--[aeiou]]+$", "v", Expect::same, {"bcd", "bad"}},
      {"^[\\-\\&\\!]+$", "v", Expect::same, {"-&!", "a"}},
      {"^\\u{1F600}\\uD83D\\uDE00\\x41\\u0042\\cJ\\0$", "v", Expect::same, {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80" "AB\n"}},
      {"^[^]$", "v", Expect::same, {"a", "\n"}},
      {"^[]$", "v", Expect::same, {"a", ""}},
      // Quantifiers, lazy and greedy.
      {"^(a+?)(a*)$", "v", Expect::same, {"aaa"}},
      {"^(a{2,3})(a*)$", "v", Expect::same, {"aaaaa", "a"}},
      {"^(a{2,})$", "v", Expect::same, {"a", "aa", "aaaa"}},
      {"^(a{0,99999999999})$", "v", Expect::same, {"", "aaa"}},
      {"^(?:(a)|b)$", "v", Expect::same, {"a", "b"}},
      {"^(?:x(a)y)+$", "v", Expect::same, {"xayxay"}},
      // Lookaround and backreferences ECMAScript and ICU agree on.
      {"^(?=(a))a\\1$", "v", Expect::same, {"aa", "a"}},
      {"^(?!(a)x)a(?:\\1)$", "v", Expect::same, {"a", "ax"}},
      {"^(?<=^)a(?<!b)$", "v", Expect::same, {"a"}},
      {"(?<=a{1,3})b", "v", Expect::same, {"aab", "b"}},
      {"^(a)\\1$", "v", Expect::same, {"aa", "ab"}},
      {"^(a)\\1$", "vi", Expect::same, {"aA", "ab"}},
      {"^(?<n>a)\\k<n>$", "v", Expect::same, {"aa", "ab"}},
      {"^\\1(a)$", "v", Expect::same, {"a", "aa"}},
      {"^(a\\1)$", "v", Expect::same, {"a"}},
      {"^(?:(a)|\\1b)$", "v", Expect::same, {"a", "b", "ab"}},
      {"^(?:\\1(a))+$", "v", Expect::same, {"aa", "a"}},
      {"^(?!(a))\\1b$", "v", Expect::same, {"b"}},
      {"^(?<\\u0061\\u{62}>x)\\k<ab>$", "v", Expect::same, {"xx"}},
      // Syntax errors under the "v" flag.
      {"\\m", "v", Expect::invalid, {}},
      {"\\H", "v", Expect::invalid, {}},
      {"(?R)", "v", Expect::invalid, {}},
      {"a**", "v", Expect::invalid, {}},
      {"a{2,1}", "v", Expect::invalid, {}},
      {"a{", "v", Expect::invalid, {}},
      {"{", "v", Expect::invalid, {}},
      {"}", "v", Expect::invalid, {}},
      {"]", "v", Expect::invalid, {}},
      {"(", "v", Expect::invalid, {}},
      {")", "v", Expect::invalid, {}},
      {"[", "v", Expect::invalid, {}},
      {"[a-]", "v", Expect::invalid, {}},
      {"[(]", "v", Expect::invalid, {}},
      {"[a&&&b]", "v", Expect::invalid, {}},
      {"[ab--c]", "v", Expect::invalid, {}},
      {"[a--b&&c]", "v", Expect::invalid, {}},
      {"[!!]", "v", Expect::invalid, {}},
      {"[z-a]", "v", Expect::invalid, {}},
      {"[^\\q{ab}]", "v", Expect::invalid, {}},
      {"[^\\p{RGI_Emoji}]", "v", Expect::invalid, {}},
      {"\\P{RGI_Emoji}", "v", Expect::invalid, {}},
      {"\\p{lu}", "v", Expect::invalid, {}},
      {"\\p{Script=Blis}", "v", Expect::invalid, {}},
      {"\\p{Block=Basic_Latin}", "v", Expect::invalid, {}},
      {"\\p{L", "v", Expect::invalid, {}},
      {"\\1", "v", Expect::invalid, {}},
      {"(a)\\2", "v", Expect::invalid, {}},
      {"\\k<a>", "v", Expect::invalid, {}},
      {"(?<a>x)(?<a>y)", "v", Expect::invalid, {}},
      {"\\-", "v", Expect::invalid, {}},
      {"\\c1", "v", Expect::invalid, {}},
      {"\\00", "v", Expect::invalid, {}},
      {"\\x4", "v", Expect::invalid, {}},
      {"\\u{110000}", "v", Expect::invalid, {}},
      {"(?=a)*", "v", Expect::invalid, {}},
      {"^*", "v", Expect::invalid, {}},
      {"\\b+", "v", Expect::invalid, {}},
      {"(?i:a)", "v", Expect::invalid, {}},
      {"\\", "v", Expect::invalid, {}},
      {"[\\1]", "v", Expect::invalid, {}},
      {"(?<1a>x)", "v", Expect::invalid, {}},
      // Valid ECMAScript that ICU cannot match the same way: refused.
      {"(?<=a+)b", "v", Expect::unsupported, {}},
      {"(?<=(a))b", "v", Expect::unsupported, {}},
      {"(?:(a)|b)+", "v", Expect::unsupported, {}},
      {"(?:(a)?b)+", "v", Expect::unsupported, {}},
      {"(a|)*b", "v", Expect::unsupported, {}},
      {"(a*)*", "v", Expect::unsupported, {}},
      {"(a*)+", "v", Expect::unsupported, {}},
      {"(?:a*?)?", "v", Expect::unsupported, {}},
      {"(?:(a)|b)\\1", "v", Expect::unsupported, {}},
      {"(a)?\\1", "v", Expect::unsupported, {}},
      {"a{16777216}", "v", Expect::unsupported, {}},
      {"a(?:b?)*?x", "v", Expect::unsupported, {}},
      // A body that only matches the empty string runs at most `min` times.
      {"^(){0,2}$", "v", Expect::same, {""}},
      {"^((?=a)){2,5}a$", "v", Expect::same, {"a"}},
      {"a(?:)+?x", "v", Expect::same, {"ax", "a"}},
  };
  return table;
}

std::string flags_text(const RegExpCase& c) { return c.flags; }

// Runs every case through Node's RegExp once and returns, per case, null for
// a syntax error or the list of exec() results.
#ifndef _WIN32
nlohmann::json node_results() {
  nlohmann::json input = nlohmann::json::array();
  for (const RegExpCase& c : cases()) input.push_back({{"source", c.source}, {"flags", c.flags}, {"inputs", c.inputs}});
  const auto dir = std::filesystem::temp_directory_path() / ("corvelle-regexp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto cases_path = dir / "cases.json";
  const auto script_path = dir / "run.js";
  std::ofstream(cases_path) << input.dump();
  std::ofstream(script_path) << R"JS(
const fs = require('fs');
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = cases.map(c => {
  let re;
  try { re = new RegExp(c.source, c.flags); } catch (e) { return null; }
  return c.inputs.map(s => {
    const m = re.exec(s);
    return m === null ? null : Array.from(m, x => x === undefined ? null : x);
  });
});
process.stdout.write(JSON.stringify(out));
)JS";
  const std::string command = "node " + script_path.string() + " " + cases_path.string();
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  std::filesystem::remove_all(dir);
  return nlohmann::json::parse(output, nullptr, false);
}
#else
nlohmann::json node_results() { return nullptr; }
#endif

TEST(UrlPatternRegExp, AgreesWithNodeOrRefusesExplicitly) {
#ifdef _WIN32
  GTEST_SKIP() << "Node runs beside the Linux build; the Windows build's engine is the same ICU";
#endif
  const nlohmann::json node = node_results();
  ASSERT_TRUE(node.is_array()) << "node did not run";
  ASSERT_EQ(node.size(), cases().size());
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const RegExpCase& c = cases()[i];
    SCOPED_TRACE(std::string("/") + c.source + "/" + c.flags);
    const IgnoreCase ignore_case = flags_text(c) == "vi" ? IgnoreCase::yes : IgnoreCase::no;
    auto compiled = EcmaRegExp::create(c.source, ignore_case);
    switch (c.expect) {
      case Expect::invalid:
        EXPECT_TRUE(node[i].is_null()) << "Node accepts it";
        EXPECT_TRUE(compiled.has_error()) << "accepted as " << compiled->engine_pattern();
        continue;
      case Expect::unsupported:
        EXPECT_FALSE(node[i].is_null()) << "Node rejects it too";
        ASSERT_TRUE(compiled.has_error()) << "accepted as " << compiled->engine_pattern();
        EXPECT_NE(compiled.error().message.find("cannot do as ECMAScript does"), std::string::npos)
            << compiled.error().message;
        continue;
      case Expect::same:
        break;
    }
    ASSERT_FALSE(node[i].is_null()) << "Node rejects it";
    ASSERT_TRUE(compiled.ok()) << compiled.error().message;
    for (std::size_t k = 0; k < c.inputs.size(); ++k) {
      SCOPED_TRACE("input \"" + c.inputs[k] + "\"");
      auto result = compiled->exec(c.inputs[k]);
      ASSERT_TRUE(result.ok()) << result.error().message;
      const nlohmann::json& expected = node[i][k];
      if (expected.is_null()) {
        EXPECT_FALSE(result->has_value()) << "matched; ICU pattern " << compiled->engine_pattern();
        continue;
      }
      ASSERT_TRUE(result->has_value()) << "no match; ICU pattern " << compiled->engine_pattern();
      const RegExpCaptures& captures = **result;
      ASSERT_EQ(captures.size(), expected.size());
      for (std::size_t g = 0; g < captures.size(); ++g) {
        if (expected[g].is_null())
          EXPECT_FALSE(captures[g].has_value()) << "group " << g << " is \"" << *captures[g] << "\"";
        else
          EXPECT_EQ(captures[g].value_or("<undefined>"), expected[g].get<std::string>()) << "group " << g;
      }
    }
  }
}

TEST(UrlPatternRegExp, GroupCountCountsNamedGroups) {
  auto compiled = EcmaRegExp::create("^(a)(?<x>b)(?:c)$", IgnoreCase::no);
  ASSERT_TRUE(compiled.ok());
  EXPECT_EQ(compiled->group_count(), 2u);
}

TEST(UrlPatternRegExp, ErrorTextsNameTheProblem) {
  struct Case {
    const char* source;
    const char* text;
  };
  const Case table[] = {
      {"a**", "nothing to repeat at offset 2"},
      {"[a-]", "invalid character class range"},
      {"\\p{Foo}", "invalid property name at offset 0"},
      {"(a", "unterminated group"},
      {"(?<=a+)b", "a lookbehind of unbounded length"},
      {"(?:(a)|b)+", "a capturing group that an iteration of a repetition can skip"},
  };
  for (const Case& c : table) {
    auto compiled = EcmaRegExp::create(c.source, IgnoreCase::no);
    ASSERT_TRUE(compiled.has_error()) << c.source;
    EXPECT_NE(compiled.error().message.find(c.text), std::string::npos) << compiled.error().message;
  }
}

}  // namespace
}  // namespace corvelle::url_pattern
