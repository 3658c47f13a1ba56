#include "support/url_pattern_generate.h"

#include "support/url_pattern_unicode.h"

namespace corvelle::url_pattern {

// https://urlpattern.spec.whatwg.org/#convert-a-modifier-to-a-string
std::string_view convert_modifier_to_string(PartModifier modifier) {
  switch (modifier) {
    case PartModifier::zero_or_more: return "*";
    case PartModifier::optional: return "?";
    case PartModifier::one_or_more: return "+";
    case PartModifier::none: break;
  }
  return "";
}

// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
std::string escape_regexp_string(std::string_view input) {
  // 1. Assert: input is an ASCII string.
  // NOTE: fixed text reaches here after an encoding callback, which yields
  // ASCII; other code points are copied unchanged, which is also what an
  // ECMAScript regular expression makes of them.
  // 2-4.
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    switch (c) {
      case '.': case '+': case '*': case '?': case '^': case '$': case '{': case '}':
      case '(': case ')': case '[': case ']': case '|': case '/': case '\\':
        result.push_back('\\');
        break;
      default:
        break;
    }
    result.push_back(c);
  }
  // 5.
  return result;
}

// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
std::string escape_pattern_string(std::string_view input) {
  // 1. Assert: input is an ASCII string (see escape_regexp_string).
  // 2-4.
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    switch (c) {
      case '+': case '*': case '?': case ':': case '{': case '}': case '(': case ')': case '\\':
        result.push_back('\\');
        break;
      default:
        break;
    }
    result.push_back(c);
  }
  // 5.
  return result;
}

// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
RegularExpressionAndNameList generate_a_regular_expression_and_name_list(const PartList& part_list,
                                                                        const Options& options) {
  // 1. Let result be "^".
  std::string result = "^";
  // 2. Let name list be a new list.
  std::vector<std::string> name_list;
  const std::string segment_wildcard_regexp = generate_segment_wildcard_regexp(options);
  // 3. For each part of part list:
  for (const Part& part : part_list) {
    // 3.1. A "fixed-text" part.
    if (part.type == PartType::fixed_text) {
      // 3.1.1. Without a modifier: the escaped text.
      if (part.modifier == PartModifier::none) {
        result += escape_regexp_string(part.value);
      } else {
        // 3.1.2. With one: "(?:<fixed text>)<modifier>".
        result += "(?:";
        result += escape_regexp_string(part.value);
        result += ")";
        result += convert_modifier_to_string(part.modifier);
      }
      continue;
    }
    // 3.2. Assert: part's name is not the empty string.
    // 3.3. Append part's name to name list.
    name_list.push_back(part.name);
    // 3.4-3.6. The regexp value.
    std::string_view regexp_value = part.value;
    if (part.type == PartType::segment_wildcard)
      regexp_value = segment_wildcard_regexp;
    else if (part.type == PartType::full_wildcard)
      regexp_value = FULL_WILDCARD_REGEXP_VALUE;
    // 3.7. No prefix and no suffix.
    if (part.prefix.empty() && part.suffix.empty()) {
      if (part.modifier == PartModifier::none || part.modifier == PartModifier::optional) {
        // 3.7.1. "(<regexp value>)<modifier>".
        result += "(";
        result += regexp_value;
        result += ")";
        result += convert_modifier_to_string(part.modifier);
      } else {
        // 3.7.2. "((?:<regexp value>)<modifier>)".
        result += "((?:";
        result += regexp_value;
        result += ")";
        result += convert_modifier_to_string(part.modifier);
        result += ")";
      }
      continue;
    }
    // 3.8. A non-repeating part with a prefix or a suffix:
    // "(?:<prefix>(<regexp value>)<suffix>)<modifier>".
    if (part.modifier == PartModifier::none || part.modifier == PartModifier::optional) {
      result += "(?:";
      result += escape_regexp_string(part.prefix);
      result += "(";
      result += regexp_value;
      result += ")";
      result += escape_regexp_string(part.suffix);
      result += ")";
      result += convert_modifier_to_string(part.modifier);
      continue;
    }
    // 3.9-3.10. Assert: the modifier repeats, and there is a prefix or a suffix.
    // 3.11-3.22. A repeating part with a prefix or a suffix:
    // "(?:<prefix>((?:<regexp value>)(?:<suffix><prefix>(?:<regexp value>))*)<suffix>)?".
    result += "(?:";
    result += escape_regexp_string(part.prefix);
    result += "((?:";
    result += regexp_value;
    result += ")(?:";
    result += escape_regexp_string(part.suffix);
    result += escape_regexp_string(part.prefix);
    result += "(?:";
    result += regexp_value;
    result += "))*)";
    result += escape_regexp_string(part.suffix);
    result += ")";
    // 3.23. "zero-or-more" makes the whole optional.
    if (part.modifier == PartModifier::zero_or_more) result += "?";
  }
  // 4. Append "$".
  result += "$";
  // 5.
  return {std::move(result), std::move(name_list)};
}

namespace {

char32_t first_code_point(std::string_view text) {
  const std::u32string code_points = to_code_points(text.substr(0, 4));
  return code_points.empty() ? 0 : code_points.front();
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_a_pattern_string(const PartList& part_list, const Options& options) {
  // 1. Let result be the empty string.
  std::string result;
  // 2-3. For each index of part list's indices:
  for (std::size_t index = 0; index < part_list.size(); ++index) {
    // 3.1-3.3. The part, the previous part and the next part.
    const Part& part = part_list[index];
    const Part* previous_part = index > 0 ? &part_list[index - 1] : nullptr;
    const Part* next_part = index + 1 < part_list.size() ? &part_list[index + 1] : nullptr;
    // 3.4. A "fixed-text" part.
    if (part.type == PartType::fixed_text) {
      // 3.4.1. Without a modifier: the escaped text.
      if (part.modifier == PartModifier::none) {
        result += escape_pattern_string(part.value);
        continue;
      }
      // 3.4.2-3.4.6. With one: "{<text>}<modifier>".
      result += "{";
      result += escape_pattern_string(part.value);
      result += "}";
      result += convert_modifier_to_string(part.modifier);
      continue;
    }
    // 3.5. A custom name is one that does not begin with an ASCII digit.
    const bool custom_name = !part.name.empty() && !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
    // 3.6. Grouping is needed for a suffix, or a prefix other than the prefix code point.
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix_code_point);
    // 3.7. A plain named segment wildcard followed by text that could
    // continue the name, or by a numbered group, needs grouping.
    if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
        part.modifier == PartModifier::none && next_part != nullptr && next_part->prefix.empty() &&
        next_part->suffix.empty()) {
      if (next_part->type == PartType::fixed_text) {
        needs_grouping = is_valid_name_code_point(first_code_point(next_part->value), NamePosition::rest);
      } else {
        needs_grouping = !next_part->name.empty() && is_ascii_digit(static_cast<unsigned char>(next_part->name[0]));
      }
    }
    // 3.8. A part right after fixed text that ends in the prefix code point
    // needs grouping, so that the prefix does not attach to it.
    if (!needs_grouping && part.prefix.empty() && previous_part != nullptr &&
        previous_part->type == PartType::fixed_text && !previous_part->value.empty() &&
        !options.prefix_code_point.empty() &&
        previous_part->value.back() == options.prefix_code_point.front()) {
      needs_grouping = true;
    }
    // 3.9. Assert: part's name is not the empty string or null.
    // 3.10. "{" when grouping.
    if (needs_grouping) result += "{";
    // 3.11. The escaped prefix.
    result += escape_pattern_string(part.prefix);
    // 3.12. ":<name>" for a custom name.
    if (custom_name) {
      result += ":";
      result += part.name;
    }
    if (part.type == PartType::regexp) {
      // 3.13. A regexp part: "(<value>)".
      result += "(";
      result += part.value;
      result += ")";
    } else if (part.type == PartType::segment_wildcard && !custom_name) {
      // 3.14. An unnamed segment wildcard: "(<segment wildcard regexp>)".
      result += "(";
      result += generate_segment_wildcard_regexp(options);
      result += ")";
    } else if (part.type == PartType::full_wildcard) {
      // 3.15. A full wildcard: "*" where that cannot be read as a modifier,
      // otherwise "(.*)".
      if (!custom_name &&
          (previous_part == nullptr || previous_part->type == PartType::fixed_text ||
           previous_part->modifier != PartModifier::none || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(";
        result += FULL_WILDCARD_REGEXP_VALUE;
        result += ")";
      }
    }
    // 3.16. A named segment wildcard whose suffix could continue the name:
    // a backslash in between.
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), NamePosition::rest)) {
      result += "\\";
    }
    // 3.17. The escaped suffix.
    result += escape_pattern_string(part.suffix);
    // 3.18. "}" when grouping.
    if (needs_grouping) result += "}";
    // 3.19. The modifier.
    result += convert_modifier_to_string(part.modifier);
  }
  // 4.
  return result;
}

}  // namespace corvelle::url_pattern
