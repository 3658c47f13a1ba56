// URL Pattern Standard, parsing a pattern string into a part list
// (https://urlpattern.spec.whatwg.org/#parsing-pattern-strings).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/url_pattern_error.h"

namespace corvelle::url_pattern {

// https://urlpattern.spec.whatwg.org/#part-type
enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };

// https://urlpattern.spec.whatwg.org/#part-modifier
enum class PartModifier { none, optional, zero_or_more, one_or_more };

// https://urlpattern.spec.whatwg.org/#part
struct Part {
  PartType type = PartType::fixed_text;
  std::string value;
  PartModifier modifier = PartModifier::none;
  std::string name;
  std::string prefix;
  std::string suffix;

  bool operator==(const Part&) const = default;
};

using PartList = std::vector<Part>;

enum class IgnoreCase { no, yes };

// https://urlpattern.spec.whatwg.org/#options
struct Options {
  // An ASCII code point, or empty.
  std::string delimiter_code_point;
  std::string prefix_code_point;
  IgnoreCase ignore_case = IgnoreCase::no;
};

// https://urlpattern.spec.whatwg.org/#default-options
[[nodiscard]] Options default_options();
// https://urlpattern.spec.whatwg.org/#hostname-options
[[nodiscard]] Options hostname_options();
// https://urlpattern.spec.whatwg.org/#pathname-options
[[nodiscard]] Options pathname_options();

// https://urlpattern.spec.whatwg.org/#encoding-callback: validates and
// encodes a piece of fixed text.
using EncodingCallback = std::function<PatternResult<std::string>(std::string_view)>;

// https://urlpattern.spec.whatwg.org/#full-wildcard-regexp-value
inline constexpr std::string_view FULL_WILDCARD_REGEXP_VALUE = ".*";

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
[[nodiscard]] PatternResult<PartList> parse_pattern_string(std::string_view input, const Options& options,
                                                           const EncodingCallback& encoding_callback);

// https://urlpattern.spec.whatwg.org/#generate-a-segment-wildcard-regexp
[[nodiscard]] std::string generate_segment_wildcard_regexp(const Options& options);

}  // namespace corvelle::url_pattern
