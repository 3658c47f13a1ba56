#include "support/url_pattern_tokenizer.h"

#include "support/url_pattern_unicode.h"

namespace corvelle::url_pattern {
namespace {

// https://urlpattern.spec.whatwg.org/#tokenizer
struct Tokenizer {
  std::u32string_view input;
  TokenizePolicy policy = TokenizePolicy::strict;
  TokenList token_list;
  std::size_t index = 0;
  std::size_t next_index = 0;
  char32_t code_point = 0;
  // Set by a tokenizing error under the strict policy.
  std::string error;

  // https://urlpattern.spec.whatwg.org/#get-the-next-code-point
  void get_the_next_code_point() {
    // 1. Set code point to the code point at next index.
    code_point = input[next_index];
    // 2. Increment next index by 1.
    ++next_index;
  }

  // https://urlpattern.spec.whatwg.org/#seek-and-get-the-next-code-point
  void seek_and_get_the_next_code_point(std::size_t at) {
    // 1. Set next index to index.
    next_index = at;
    // 2. Run get the next code point.
    get_the_next_code_point();
  }

  // https://urlpattern.spec.whatwg.org/#add-a-token
  void add_a_token(TokenType type, std::size_t next_position, std::size_t value_position,
                   std::size_t value_length) {
    // 1-4. A new token with type, the tokenizer's index, and the code point
    // substring from value position with length value length, appended.
    Token token;
    token.type = type;
    token.index = index;
    token.value = to_utf8(input.substr(value_position, value_length));
    token_list.push_back(std::move(token));
    // 5. Set tokenizer's index to next position.
    index = next_position;
  }

  // https://urlpattern.spec.whatwg.org/#add-a-token-with-default-length
  void add_a_token_with_default_length(TokenType type, std::size_t next_position,
                                       std::size_t value_position) {
    // 1. Let computed length be next position - value position.
    // 2. Run add a token.
    add_a_token(type, next_position, value_position, next_position - value_position);
  }

  // https://urlpattern.spec.whatwg.org/#add-a-token-with-default-position-and-length
  void add_a_token_with_default_position_and_length(TokenType type) {
    add_a_token_with_default_length(type, next_index, index);
  }

  // https://urlpattern.spec.whatwg.org/#process-a-tokenizing-error
  // Returns false when tokenizing has to stop (strict policy).
  [[nodiscard]] bool process_a_tokenizing_error(std::size_t next_position, std::size_t value_position,
                                                std::string_view reason) {
    // 1. If policy is "strict", then throw a TypeError.
    if (policy == TokenizePolicy::strict) {
      error = std::string(reason) + " at position " + std::to_string(index);
      return false;
    }
    // 2. Assert: policy is "lenient".
    // 3. Add a token with default length: "invalid-char", next position, value position.
    add_a_token_with_default_length(TokenType::invalid_char, next_position, value_position);
    return true;
  }
};

}  // namespace

// https://urlpattern.spec.whatwg.org/#tokenize
PatternResult<TokenList> tokenize(std::u32string_view input, TokenizePolicy policy) {
  // 1-3. A new tokenizer with input and policy.
  Tokenizer tokenizer;
  tokenizer.input = input;
  tokenizer.policy = policy;
  const std::size_t length = input.size();
  auto fail = [&]() { return pattern_error(tokenizer.error); };
  // 4. While index is less than input's code point length:
  while (tokenizer.index < length) {
    // 4.1. Seek and get the next code point at index.
    tokenizer.seek_and_get_the_next_code_point(tokenizer.index);
    const char32_t c = tokenizer.code_point;
    // 4.2. "*": an "asterisk" token.
    if (c == '*') {
      tokenizer.add_a_token_with_default_position_and_length(TokenType::asterisk);
      continue;
    }
    // 4.3. "+" or "?": an "other-modifier" token.
    if (c == '+' || c == '?') {
      tokenizer.add_a_token_with_default_position_and_length(TokenType::other_modifier);
      continue;
    }
    // 4.4. "\": an "escaped-char" token for the next code point.
    if (c == '\\') {
      // 4.4.1. A backslash at the end is a tokenizing error.
      if (tokenizer.index == length - 1) {
        if (!tokenizer.process_a_tokenizing_error(tokenizer.next_index, tokenizer.index,
                                                  "a backslash ends the pattern"))
          return fail();
        continue;
      }
      // 4.4.2-4.4.4.
      const std::size_t escaped_index = tokenizer.next_index;
      tokenizer.get_the_next_code_point();
      tokenizer.add_a_token_with_default_length(TokenType::escaped_char, tokenizer.next_index, escaped_index);
      continue;
    }
    // 4.5. "{": an "open" token.
    if (c == '{') {
      tokenizer.add_a_token_with_default_position_and_length(TokenType::open);
      continue;
    }
    // 4.6. "}": a "close" token.
    if (c == '}') {
      tokenizer.add_a_token_with_default_position_and_length(TokenType::close);
      continue;
    }
    // 4.7. ":": a "name" token.
    if (c == ':') {
      // 4.7.1-4.7.2.
      std::size_t name_position = tokenizer.next_index;
      const std::size_t name_start = name_position;
      // 4.7.3. While name position is less than input's code point length:
      while (name_position < length) {
        // 4.7.3.1. Seek and get the next code point at name position.
        tokenizer.seek_and_get_the_next_code_point(name_position);
        // 4.7.3.2-4.7.3.4. Stop at the first code point that cannot be part of a name.
        const NamePosition where = name_position == name_start ? NamePosition::first : NamePosition::rest;
        if (!is_valid_name_code_point(tokenizer.code_point, where)) break;
        // 4.7.3.5. Set name position to next index.
        name_position = tokenizer.next_index;
      }
      // 4.7.4. An empty name is a tokenizing error.
      if (name_position <= name_start) {
        if (!tokenizer.process_a_tokenizing_error(name_start, tokenizer.index,
                                                  "a ':' is not followed by a group name"))
          return fail();
        continue;
      }
      // 4.7.5.
      tokenizer.add_a_token_with_default_length(TokenType::name, name_position, name_start);
      continue;
    }
    // 4.8. "(": a "regexp" token.
    if (c == '(') {
      // 4.8.1-4.8.4.
      int depth = 1;
      std::size_t regexp_position = tokenizer.next_index;
      const std::size_t regexp_start = regexp_position;
      bool error = false;
      std::string_view reason;
      // 4.8.5. While regexp position is less than input's code point length:
      while (regexp_position < length) {
        // 4.8.5.1.
        tokenizer.seek_and_get_the_next_code_point(regexp_position);
        // 4.8.5.2. Only ASCII code points may appear in a regexp.
        if (tokenizer.code_point > 0x7F) {
          error = true;
          reason = "a regular expression group holds a non-ASCII code point";
          break;
        }
        // 4.8.5.3. A regexp may not begin with "?".
        if (regexp_position == regexp_start && tokenizer.code_point == '?') {
          error = true;
          reason = "a regular expression group begins with '?'";
          break;
        }
        // 4.8.5.4. "\": take the next code point as it is.
        if (tokenizer.code_point == '\\') {
          // 4.8.5.4.1. A backslash at the end is an error.
          if (regexp_position == length - 1) {
            error = true;
            reason = "a regular expression group ends in a backslash";
            break;
          }
          // 4.8.5.4.2-4.8.5.4.3.
          tokenizer.get_the_next_code_point();
          if (tokenizer.code_point > 0x7F) {
            error = true;
            reason = "a regular expression group holds a non-ASCII code point";
            break;
          }
          // 4.8.5.4.4-4.8.5.4.5.
          regexp_position = tokenizer.next_index;
          continue;
        }
        // 4.8.5.5. ")": one level less; at depth 0 the regexp is complete.
        if (tokenizer.code_point == ')') {
          --depth;
          if (depth == 0) {
            regexp_position = tokenizer.next_index;
            break;
          }
        } else if (tokenizer.code_point == '(') {
          // 4.8.5.6. "(": one level more; it has to open a non-capturing or
          // special group, "(?".
          ++depth;
          if (regexp_position == length - 1) {
            error = true;
            reason = "a regular expression group is not closed";
            break;
          }
          const std::size_t temporary_position = tokenizer.next_index;
          tokenizer.get_the_next_code_point();
          if (tokenizer.code_point != '?') {
            error = true;
            reason = "a regular expression group holds a capturing group (only '(?' may open a group inside)";
            break;
          }
          tokenizer.next_index = temporary_position;
        }
        // 4.8.5.7. Set regexp position to next index.
        regexp_position = tokenizer.next_index;
      }
      // 4.8.6.
      if (error) {
        if (!tokenizer.process_a_tokenizing_error(regexp_start, tokenizer.index, reason)) return fail();
        continue;
      }
      // 4.8.7. An unbalanced regexp is an error.
      if (depth != 0) {
        if (!tokenizer.process_a_tokenizing_error(regexp_start, tokenizer.index,
                                                  "a regular expression group is not closed"))
          return fail();
        continue;
      }
      // 4.8.8-4.8.9. An empty regexp is an error.
      const std::size_t regexp_length = regexp_position - regexp_start - 1;
      if (regexp_length == 0) {
        if (!tokenizer.process_a_tokenizing_error(regexp_start, tokenizer.index,
                                                  "a regular expression group is empty"))
          return fail();
        continue;
      }
      // 4.8.10.
      tokenizer.add_a_token(TokenType::regexp, regexp_position, regexp_start, regexp_length);
      continue;
    }
    // 4.9. Any other code point: a "char" token.
    tokenizer.add_a_token_with_default_position_and_length(TokenType::character);
  }
  // 5. An "end" token.
  tokenizer.add_a_token_with_default_length(TokenType::end, tokenizer.index, tokenizer.index);
  // 6.
  return std::move(tokenizer.token_list);
}

PatternResult<TokenList> tokenize(std::string_view input, TokenizePolicy policy) {
  const std::u32string code_points = to_code_points(input);
  return tokenize(std::u32string_view(code_points), policy);
}

}  // namespace corvelle::url_pattern
