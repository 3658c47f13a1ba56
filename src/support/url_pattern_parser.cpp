#include "support/url_pattern_parser.h"

#include <optional>

#include "support/url_pattern_generate.h"
#include "support/url_pattern_tokenizer.h"

namespace corvelle::url_pattern {

Options default_options() { return Options{}; }

Options hostname_options() {
  Options options;
  options.delimiter_code_point = ".";
  return options;
}

Options pathname_options() {
  Options options;
  options.delimiter_code_point = "/";
  options.prefix_code_point = "/";
  return options;
}

// https://urlpattern.spec.whatwg.org/#generate-a-segment-wildcard-regexp
std::string generate_segment_wildcard_regexp(const Options& options) {
  // 1. Let result be "[^".
  std::string result = "[^";
  // 2. Append the escaped delimiter code point.
  result += escape_regexp_string(options.delimiter_code_point);
  // 3. Append "]+?".
  result += "]+?";
  // 4.
  return result;
}

namespace {

const char* token_type_text(TokenType type) {
  switch (type) {
    case TokenType::open: return "'{'";
    case TokenType::close: return "'}'";
    case TokenType::regexp: return "a regular expression group";
    case TokenType::name: return "a named group";
    case TokenType::character: return "a character";
    case TokenType::escaped_char: return "an escaped character";
    case TokenType::other_modifier: return "a modifier";
    case TokenType::asterisk: return "'*'";
    case TokenType::end: return "the end of the pattern";
    case TokenType::invalid_char: return "an invalid character";
  }
  return "a token";
}

// https://urlpattern.spec.whatwg.org/#pattern-parser
class PatternParser {
 public:
  PatternParser(const EncodingCallback& encoding_callback, std::string segment_wildcard_regexp)
      : encoding_callback_(encoding_callback), segment_wildcard_regexp_(std::move(segment_wildcard_regexp)) {}

  PatternResult<PartList> run(std::string_view input, const Options& options);

 private:
  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-token
  const Token* try_to_consume_a_token(TokenType type) {
    // 1. Assert: index is less than the token list's size.
    // 2-3. The next token, or null when its type differs.
    const Token& next_token = token_list_[index_];
    if (next_token.type != type) return nullptr;
    // 4-5.
    ++index_;
    return &next_token;
  }

  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-modifier-token
  const Token* try_to_consume_a_modifier_token() {
    // 1-2. An "other-modifier" token,
    if (const Token* token = try_to_consume_a_token(TokenType::other_modifier)) return token;
    // 3-4. or else an "asterisk" token.
    return try_to_consume_a_token(TokenType::asterisk);
  }

  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-regexp-or-wildcard-token
  const Token* try_to_consume_a_regexp_or_wildcard_token(const Token* name_token) {
    // 1. A "regexp" token,
    const Token* token = try_to_consume_a_token(TokenType::regexp);
    // 2. or, when there is no name token either, an "asterisk" token.
    if (name_token == nullptr && token == nullptr) token = try_to_consume_a_token(TokenType::asterisk);
    // 3.
    return token;
  }

  // https://urlpattern.spec.whatwg.org/#consume-a-required-token
  PatternResult<const Token*> consume_a_required_token(TokenType type) {
    // 1. Try to consume a token of type.
    const Token* result = try_to_consume_a_token(type);
    // 2. If result is null, then throw a TypeError.
    if (result == nullptr) {
      const Token& found = token_list_[index_];
      return pattern_error(std::string("expected ") + token_type_text(type) + " at position " +
                           std::to_string(found.index) + " but found " + token_type_text(found.type));
    }
    // 3.
    return result;
  }

  // https://urlpattern.spec.whatwg.org/#consume-text
  std::string consume_text() {
    // 1. Let result be the empty string.
    std::string result;
    // 2. While true: append "char" and "escaped-char" tokens.
    while (true) {
      const Token* token = try_to_consume_a_token(TokenType::character);
      if (token == nullptr) token = try_to_consume_a_token(TokenType::escaped_char);
      if (token == nullptr) break;
      result += token->value;
    }
    // 3.
    return result;
  }

  // https://urlpattern.spec.whatwg.org/#maybe-add-a-part-from-the-pending-fixed-value
  PatternResult<void> maybe_add_a_part_from_the_pending_fixed_value() {
    // 1. If pending fixed value is the empty string, then return.
    if (pending_fixed_value_.empty()) return Ok{};
    // 2. Encode the pending fixed value.
    auto encoded_value = encoding_callback_(pending_fixed_value_);
    if (encoded_value.has_error()) return make_error(std::move(encoded_value).error());
    // 3. Set pending fixed value to the empty string.
    pending_fixed_value_.clear();
    // 4-5. Append a "fixed-text" part with no modifier.
    Part part;
    part.type = PartType::fixed_text;
    part.value = std::move(encoded_value).value();
    part.modifier = PartModifier::none;
    part_list_.push_back(std::move(part));
    return Ok{};
  }

  // https://urlpattern.spec.whatwg.org/#is-a-duplicate-name
  bool is_a_duplicate_name(std::string_view name) const {
    for (const Part& part : part_list_)
      if (part.name == name) return true;
    return false;
  }

  // https://urlpattern.spec.whatwg.org/#add-a-part
  PatternResult<void> add_a_part(std::string prefix, const Token* name_token,
                                 const Token* regexp_or_wildcard_token, std::string suffix,
                                 const Token* modifier_token);

  const EncodingCallback& encoding_callback_;
  std::string segment_wildcard_regexp_;
  TokenList token_list_;
  PartList part_list_;
  std::string pending_fixed_value_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

PatternResult<void> PatternParser::add_a_part(std::string prefix, const Token* name_token,
                                              const Token* regexp_or_wildcard_token, std::string suffix,
                                              const Token* modifier_token) {
  // 1-2. The modifier from the modifier token.
  PartModifier modifier = PartModifier::none;
  if (modifier_token != nullptr) {
    if (modifier_token->value == "?")
      modifier = PartModifier::optional;
    else if (modifier_token->value == "*")
      modifier = PartModifier::zero_or_more;
    else if (modifier_token->value == "+")
      modifier = PartModifier::one_or_more;
  }
  // 3. A "{foo}" grouping with no modifier joins the pending fixed value.
  if (name_token == nullptr && regexp_or_wildcard_token == nullptr && modifier == PartModifier::none) {
    pending_fixed_value_ += prefix;
    return Ok{};
  }
  // 4. Run maybe add a part from the pending fixed value.
  if (auto added = maybe_add_a_part_from_the_pending_fixed_value(); added.has_error()) return added;
  // 5. A "{foo}?" grouping: a fixed-text part with the modifier.
  if (name_token == nullptr && regexp_or_wildcard_token == nullptr) {
    // 5.1. Assert: suffix is the empty string.
    // 5.2. If prefix is the empty string, then return.
    if (prefix.empty()) return Ok{};
    // 5.3-5.5.
    auto encoded_value = encoding_callback_(prefix);
    if (encoded_value.has_error()) return make_error(std::move(encoded_value).error());
    Part part;
    part.type = PartType::fixed_text;
    part.value = std::move(encoded_value).value();
    part.modifier = modifier;
    part_list_.push_back(std::move(part));
    return Ok{};
  }
  // 6-8. The regexp value: the segment wildcard, the full wildcard, or the
  // regexp token's value.
  std::string regexp_value;
  if (regexp_or_wildcard_token == nullptr)
    regexp_value = segment_wildcard_regexp_;
  else if (regexp_or_wildcard_token->type == TokenType::asterisk)
    regexp_value = std::string(FULL_WILDCARD_REGEXP_VALUE);
  else
    regexp_value = regexp_or_wildcard_token->value;
  // 9-11. The part type; a regexp equal to one of the wildcards is that wildcard.
  PartType type = PartType::regexp;
  if (regexp_value == segment_wildcard_regexp_) {
    type = PartType::segment_wildcard;
    regexp_value.clear();
  } else if (regexp_value == FULL_WILDCARD_REGEXP_VALUE) {
    type = PartType::full_wildcard;
    regexp_value.clear();
  }
  // 12-14. The name: the name token's value, or the next numeric name.
  std::string name;
  if (name_token != nullptr) {
    name = name_token->value;
  } else if (regexp_or_wildcard_token != nullptr) {
    name = std::to_string(next_numeric_name_);
    ++next_numeric_name_;
  }
  // 15. A duplicate name is a TypeError.
  if (is_a_duplicate_name(name)) return pattern_error("the group name '" + name + "' is used twice");
  // 16-17. Encode the prefix and the suffix.
  auto encoded_prefix = encoding_callback_(prefix);
  if (encoded_prefix.has_error()) return make_error(std::move(encoded_prefix).error());
  auto encoded_suffix = encoding_callback_(suffix);
  if (encoded_suffix.has_error()) return make_error(std::move(encoded_suffix).error());
  // 18-19. Append the part.
  Part part;
  part.type = type;
  part.value = std::move(regexp_value);
  part.modifier = modifier;
  part.name = std::move(name);
  part.prefix = std::move(encoded_prefix).value();
  part.suffix = std::move(encoded_suffix).value();
  part_list_.push_back(std::move(part));
  return Ok{};
}

PatternResult<PartList> PatternParser::run(std::string_view input, const Options& options) {
  // 2. Tokenize the input under the strict policy.
  auto tokens = tokenize(input, TokenizePolicy::strict);
  if (tokens.has_error()) return make_error(std::move(tokens).error());
  token_list_ = std::move(tokens).value();
  // 3. While index is less than the token list's size:
  while (index_ < token_list_.size()) {
    // 3.1-3.3. Look for <prefix char><name><regexp or wildcard>.
    const Token* char_token = try_to_consume_a_token(TokenType::character);
    const Token* name_token = try_to_consume_a_token(TokenType::name);
    const Token* regexp_or_wildcard_token = try_to_consume_a_regexp_or_wildcard_token(name_token);
    // 3.4. A matching group: add the part now.
    if (name_token != nullptr || regexp_or_wildcard_token != nullptr) {
      // 3.4.1-3.4.2.
      std::string prefix;
      if (char_token != nullptr) prefix = char_token->value;
      // 3.4.3. A prefix other than the prefix code point is fixed text.
      if (!prefix.empty() && prefix != options.prefix_code_point) {
        pending_fixed_value_ += prefix;
        prefix.clear();
      }
      // 3.4.4.
      if (auto added = maybe_add_a_part_from_the_pending_fixed_value(); added.has_error())
        return make_error(std::move(added).error());
      // 3.4.5-3.4.6.
      const Token* modifier_token = try_to_consume_a_modifier_token();
      if (auto added = add_a_part(std::move(prefix), name_token, regexp_or_wildcard_token, "", modifier_token);
          added.has_error())
        return make_error(std::move(added).error());
      continue;
    }
    // 3.5-3.7. No matching group: buffer the fixed text.
    const Token* fixed_token = char_token;
    if (fixed_token == nullptr) fixed_token = try_to_consume_a_token(TokenType::escaped_char);
    if (fixed_token != nullptr) {
      pending_fixed_value_ += fixed_token->value;
      continue;
    }
    // 3.8-3.9. Look for <open><prefix><name><regexp><suffix><close><modifier>.
    const Token* open_token = try_to_consume_a_token(TokenType::open);
    if (open_token != nullptr) {
      std::string prefix = consume_text();
      name_token = try_to_consume_a_token(TokenType::name);
      regexp_or_wildcard_token = try_to_consume_a_regexp_or_wildcard_token(name_token);
      std::string suffix = consume_text();
      if (auto close = consume_a_required_token(TokenType::close); close.has_error())
        return make_error(std::move(close).error());
      const Token* modifier_token = try_to_consume_a_modifier_token();
      if (auto added =
              add_a_part(std::move(prefix), name_token, regexp_or_wildcard_token, std::move(suffix), modifier_token);
          added.has_error())
        return make_error(std::move(added).error());
      continue;
    }
    // 3.10. Run maybe add a part from the pending fixed value.
    if (auto added = maybe_add_a_part_from_the_pending_fixed_value(); added.has_error())
      return make_error(std::move(added).error());
    // 3.11. Consume a required "end" token.
    if (auto end = consume_a_required_token(TokenType::end); end.has_error())
      return make_error(std::move(end).error());
  }
  // 4.
  return std::move(part_list_);
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
PatternResult<PartList> parse_pattern_string(std::string_view input, const Options& options,
                                             const EncodingCallback& encoding_callback) {
  // 1. A new pattern parser with the encoding callback and the segment
  // wildcard regexp of options.
  PatternParser parser(encoding_callback, generate_segment_wildcard_regexp(options));
  // 2-4.
  return parser.run(input, options);
}

}  // namespace corvelle::url_pattern
