#include "support/url_pattern_component.h"

#include "support/url_pattern_generate.h"

namespace corvelle::url_pattern {

std::optional<std::string> UrlPatternComponentResult::group(std::string_view name) const {
  for (const auto& [key, value] : groups)
    if (key == name) return value;
  return std::nullopt;
}

bool UrlPatternComponentResult::has_group(std::string_view name) const {
  for (const auto& entry : groups)
    if (entry.first == name) return true;
  return false;
}

// https://urlpattern.spec.whatwg.org/#compile-a-component
PatternResult<Component> compile_a_component(std::string_view input, const EncodingCallback& encoding_callback,
                                             const Options& options) {
  // 1. Let part list be the result of parsing the pattern string.
  auto part_list = parse_pattern_string(input, options, encoding_callback);
  if (part_list.has_error()) return make_error(std::move(part_list).error());
  // 2. Generate the regular expression and the name list.
  auto [regular_expression_string, name_list] = generate_a_regular_expression_and_name_list(*part_list, options);
  // 3-6. The flags are "v", or "vi" under ignore case; RegExpCreate failing is
  // a TypeError.
  auto regular_expression = EcmaRegExp::create(regular_expression_string, options.ignore_case);
  if (regular_expression.has_error()) return make_error(std::move(regular_expression).error());
  // 7. Let pattern string be the result of generating a pattern string.
  std::string pattern_string = generate_a_pattern_string(*part_list, options);
  // 8-9. Whether any part is a "regexp" part.
  bool has_regexp_groups = false;
  for (const Part& part : *part_list)
    if (part.type == PartType::regexp) has_regexp_groups = true;
  // 10.
  return Component{std::move(pattern_string), std::move(regular_expression).value(), std::move(name_list),
                   has_regexp_groups};
}

// https://urlpattern.spec.whatwg.org/#create-a-component-match-result
UrlPatternComponentResult create_a_component_match_result(const Component& component, std::string input,
                                                         const RegExpCaptures& exec_result) {
  // 1-2. A result whose input is input.
  UrlPatternComponentResult result;
  result.input = std::move(input);
  // 3-5. Group index (1-based) to name, the value undefined when the group
  // did not take part.
  for (std::size_t index = 1; index <= component.group_name_list.size(); ++index) {
    std::optional<std::string> value;
    if (index < exec_result.size()) value = exec_result[index];
    result.groups.emplace_back(component.group_name_list[index - 1], std::move(value));
  }
  // 6-7.
  return result;
}

// https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
PatternResult<bool> protocol_component_matches_a_special_scheme(const Component& protocol_component) {
  // 1. The special schemes.
  static constexpr std::string_view SPECIAL_SCHEMES[] = {"ftp", "file", "http", "https", "ws", "wss"};
  // 2. For each scheme: a match is true.
  for (std::string_view scheme : SPECIAL_SCHEMES) {
    auto test_result = protocol_component.regular_expression.exec(scheme);
    if (test_result.has_error()) return make_error(std::move(test_result).error());
    if (test_result->has_value()) return true;
  }
  // 3.
  return false;
}

}  // namespace corvelle::url_pattern
