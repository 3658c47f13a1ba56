// WHATWG URL Pattern Standard (https://urlpattern.spec.whatwg.org/): URL
// patterns built from a constructor string ("https://*.example.test/app/*")
// or a URLPatternInit dictionary, matched against URLs with test() and exec().
//
// Strings are UTF-8; ill-formed UTF-8 is read as U+FFFD, as a USVString
// conversion reads lone surrogates. Every failure the standard reports as a
// TypeError is a UrlPatternError here. The regular expressions the standard
// generates are matched by ICU (see url_pattern_regexp.h for the few
// ECMAScript constructs it cannot reproduce, which make the pattern fail to
// compile).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/url.h"
#include "support/url_pattern_component.h"
#include "support/url_pattern_error.h"
#include "support/url_pattern_init.h"
#include "support/url_pattern_parser.h"

namespace corvelle::url_pattern {

// https://urlpattern.spec.whatwg.org/#typedefdef-urlpatterninput
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

// https://urlpattern.spec.whatwg.org/#dictdef-urlpatternoptions
struct UrlPatternOptions {
  IgnoreCase ignore_case = IgnoreCase::no;
};

// https://urlpattern.spec.whatwg.org/#dictdef-urlpatternresult
struct UrlPatternResult {
  std::vector<UrlPatternInput> inputs;
  UrlPatternComponentResult protocol;
  UrlPatternComponentResult username;
  UrlPatternComponentResult password;
  UrlPatternComponentResult hostname;
  UrlPatternComponentResult port;
  UrlPatternComponentResult pathname;
  UrlPatternComponentResult search;
  UrlPatternComponentResult hash;
};

// https://urlpattern.spec.whatwg.org/#url-pattern
class UrlPattern {
 public:
  // https://urlpattern.spec.whatwg.org/#url-pattern-create: the constructor
  // new URLPattern(input, baseURL, options). A base URL with an init
  // dictionary is a TypeError, as is a constructor string without a protocol
  // and without a base URL.
  [[nodiscard]] static PatternResult<UrlPattern> create(const UrlPatternInput& input,
                                                        std::optional<std::string_view> base_url,
                                                        const UrlPatternOptions& options = {});
  // new URLPattern(input, options)
  [[nodiscard]] static PatternResult<UrlPattern> create(const UrlPatternInput& input,
                                                        const UrlPatternOptions& options = {});

  // https://urlpattern.spec.whatwg.org/#url-pattern-match: exec(input,
  // baseURL). No match is nullopt; an error is the TypeError of an init
  // dictionary given together with a base URL.
  [[nodiscard]] PatternResult<std::optional<UrlPatternResult>> exec(
      const UrlPatternInput& input, std::optional<std::string_view> base_url = std::nullopt) const;
  // The match algorithm given a URL record.
  [[nodiscard]] PatternResult<std::optional<UrlPatternResult>> exec(const url::UrlRecord& url) const;

  // test(input, baseURL): whether exec() matches.
  [[nodiscard]] PatternResult<bool> test(const UrlPatternInput& input,
                                         std::optional<std::string_view> base_url = std::nullopt) const;
  [[nodiscard]] PatternResult<bool> test(const url::UrlRecord& url) const;

  // The components' pattern strings.
  [[nodiscard]] const std::string& protocol() const { return protocol_.pattern_string; }
  [[nodiscard]] const std::string& username() const { return username_.pattern_string; }
  [[nodiscard]] const std::string& password() const { return password_.pattern_string; }
  [[nodiscard]] const std::string& hostname() const { return hostname_.pattern_string; }
  [[nodiscard]] const std::string& port() const { return port_.pattern_string; }
  [[nodiscard]] const std::string& pathname() const { return pathname_.pattern_string; }
  [[nodiscard]] const std::string& search() const { return search_.pattern_string; }
  [[nodiscard]] const std::string& hash() const { return hash_.pattern_string; }

  // https://urlpattern.spec.whatwg.org/#url-pattern-has-regexp-groups
  [[nodiscard]] bool has_regexp_groups() const;

 private:
  UrlPattern(Component protocol, Component username, Component password, Component hostname, Component port,
             Component pathname, Component search, Component hash);

  // The match algorithm once the eight component strings are known.
  [[nodiscard]] PatternResult<std::optional<UrlPatternResult>> match_components(
      std::vector<UrlPatternInput> inputs, const UrlPatternInit& values) const;

  Component protocol_;
  Component username_;
  Component password_;
  Component hostname_;
  Component port_;
  Component pathname_;
  Component search_;
  Component hash_;
};

// The URL patterns of the shell's permission table: a constructor string
// (with a protocol, and no base URL) whose search, hash and pathname get
// wildcard defaults before the pattern is compiled. A missing or empty search
// becomes "*", a missing or empty hash becomes "*", and a missing or empty
// pathname, or the pathname "/" alone, becomes "*". So "https://example.test"
// matches every path, query and fragment on that host at the default port.
[[nodiscard]] PatternResult<UrlPattern> parse_url_pattern(std::string_view constructor_string);

}  // namespace corvelle::url_pattern
