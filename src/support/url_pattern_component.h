// URL Pattern Standard, a component of a URL pattern: its pattern string,
// regular expression and group names
// (https://urlpattern.spec.whatwg.org/#component).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/url_pattern_error.h"
#include "support/url_pattern_parser.h"
#include "support/url_pattern_regexp.h"

namespace corvelle::url_pattern {

// https://urlpattern.spec.whatwg.org/#component
struct Component {
  std::string pattern_string;
  EcmaRegExp regular_expression;
  std::vector<std::string> group_name_list;
  bool has_regexp_groups = false;
};

// https://urlpattern.spec.whatwg.org/#dictdef-urlpatterncomponentresult
struct UrlPatternComponentResult {
  std::string input;
  // In group name list order; nullopt is an unmatched optional group
  // (undefined), as distinct from one that matched the empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;

  // The value of the group `name`: nullopt when there is no such group or
  // when it did not match. has_group tells the two apart.
  [[nodiscard]] std::optional<std::string> group(std::string_view name) const;
  [[nodiscard]] bool has_group(std::string_view name) const;
};

// https://urlpattern.spec.whatwg.org/#compile-a-component
[[nodiscard]] PatternResult<Component> compile_a_component(std::string_view input,
                                                           const EncodingCallback& encoding_callback,
                                                           const Options& options);

// https://urlpattern.spec.whatwg.org/#create-a-component-match-result
[[nodiscard]] UrlPatternComponentResult create_a_component_match_result(const Component& component,
                                                                      std::string input,
                                                                      const RegExpCaptures& exec_result);

// https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
// An error when the match is stopped (see EcmaRegExp::exec).
[[nodiscard]] PatternResult<bool> protocol_component_matches_a_special_scheme(const Component& protocol_component);

}  // namespace corvelle::url_pattern
