// URL Pattern Standard, tokenizing a pattern string
// (https://urlpattern.spec.whatwg.org/#tokenizing).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/url_pattern_error.h"

namespace corvelle::url_pattern {

// https://urlpattern.spec.whatwg.org/#token-type
enum class TokenType {
  open,            // "{"
  close,           // "}"
  regexp,          // "(<regular expression>)"
  name,            // ":<name>"
  character,       // "char": a code point with no syntactic meaning
  escaped_char,    // "\<char>"
  other_modifier,  // "?" or "+"
  asterisk,        // "*"
  end,
  invalid_char,
};

// https://urlpattern.spec.whatwg.org/#token
struct Token {
  TokenType type = TokenType::invalid_char;
  // Position of the token's first code point in the input, in code points.
  std::size_t index = 0;
  // The token's code points (without the ":" of a name, the parentheses of a
  // regexp or the backslash of an escaped char), as UTF-8.
  std::string value;
};

using TokenList = std::vector<Token>;

// https://urlpattern.spec.whatwg.org/#tokenize-policy
enum class TokenizePolicy { strict, lenient };

// https://urlpattern.spec.whatwg.org/#tokenize, on the input's code points.
// Under the strict policy a tokenizing error is a failure; under the lenient
// policy it becomes an "invalid-char" token.
[[nodiscard]] PatternResult<TokenList> tokenize(std::u32string_view input, TokenizePolicy policy);
[[nodiscard]] PatternResult<TokenList> tokenize(std::string_view input, TokenizePolicy policy);

}  // namespace corvelle::url_pattern
