// URL Pattern Standard, turning a part list into a regular expression
// (https://urlpattern.spec.whatwg.org/#converting-part-lists-to-regular-expressions)
// and back into a pattern string
// (https://urlpattern.spec.whatwg.org/#converting-part-lists-to-pattern-strings).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/url_pattern_parser.h"

namespace corvelle::url_pattern {

struct RegularExpressionAndNameList {
  // ECMAScript regular expression source, to be compiled with the "v" flag.
  std::string regular_expression;
  std::vector<std::string> name_list;
};

// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
[[nodiscard]] RegularExpressionAndNameList generate_a_regular_expression_and_name_list(const PartList& part_list,
                                                                                     const Options& options);

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
[[nodiscard]] std::string generate_a_pattern_string(const PartList& part_list, const Options& options);

// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
[[nodiscard]] std::string escape_regexp_string(std::string_view input);

// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
[[nodiscard]] std::string escape_pattern_string(std::string_view input);

// https://urlpattern.spec.whatwg.org/#convert-a-modifier-to-a-string
[[nodiscard]] std::string_view convert_modifier_to_string(PartModifier modifier);

}  // namespace corvelle::url_pattern
