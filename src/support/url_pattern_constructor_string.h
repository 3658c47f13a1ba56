// URL Pattern Standard, parsing a constructor string such as
// "https://*.example.test/app/*" into a URLPatternInit
// (https://urlpattern.spec.whatwg.org/#constructor-string-parsing).
#pragma once

#include <string_view>

#include "support/url_pattern_error.h"
#include "support/url_pattern_init.h"

namespace corvelle::url_pattern {

// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
[[nodiscard]] PatternResult<UrlPatternInit> parse_a_constructor_string(std::string_view input);

}  // namespace corvelle::url_pattern
