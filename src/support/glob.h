// Glob patterns over labels (window and web-view names), compiled once and
// matched many times.
//
// Syntax:
//   ?        any one character
//   *        any run of characters, the empty run included
//   **       the same as * (see below)
//   [abc]    one of the listed characters; "a-z" is a range (by code point);
//            ']' right after '[' (or after "[!") is a member, not the end, and
//            '-' first or last is a member
//   [!abc]   any one character that is not listed
//   other    the character itself, case-sensitive
//
// Labels are flat names, not paths: there is no separator, so '*' and '?'
// match '/' like any other character, and "**" (which in path globs crosses
// separators) has nothing more to cross and means the same as '*'. There is
// no backslash escape (a backslash is a literal character); a metacharacter is
// matched literally through a one-character class such as "[*]", "[?]" or "[[]".
//
// Characters are Unicode code points of the UTF-8 text. The pattern must be
// well-formed UTF-8; in a label, a byte that does not begin a well-formed
// sequence is one character of its own that only '?', '*' and a negated class
// match.
//
// Malformed patterns are errors: an unclosed '[', a range whose end comes
// before its start ("[z-a]"), or a pattern that is not well-formed UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace corvelle::glob {

class Pattern {
 public:
  // True when the whole of `label` matches. Allocates nothing; worst-case time
  // is proportional to the product of the two lengths.
  [[nodiscard]] bool matches(std::string_view label) const;

  // The source text the pattern was compiled from.
  [[nodiscard]] const std::string& source() const { return source_; }

 private:
  friend Result<Pattern> compile(std::string_view pattern);

  enum class Kind : std::uint8_t { literal, any_char, any_run, char_class };
  struct Token {
    Kind kind;
    bool negated = false;           // char_class
    char32_t code_point = 0;        // literal
    std::uint32_t first_range = 0;  // char_class: ranges_[first_range, end_range)
    std::uint32_t end_range = 0;
  };
  struct Range {
    char32_t low;
    char32_t high;
  };

  bool class_matches(const Token& token, char32_t c) const;

  std::string source_;
  std::vector<Token> tokens_;
  std::vector<Range> ranges_;
};

// Compiles `pattern` (syntax above); a malformed pattern gives an error text
// that names the problem and its byte offset.
[[nodiscard]] Result<Pattern> compile(std::string_view pattern);

}  // namespace corvelle::glob

namespace corvelle {

// The name the permission table uses.
[[nodiscard]] inline Result<glob::Pattern> compile_glob(std::string_view pattern) {
  return glob::compile(pattern);
}

}  // namespace corvelle
