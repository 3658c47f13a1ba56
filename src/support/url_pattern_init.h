// URL Pattern Standard, the URLPatternInit dictionary and its processing
// (https://urlpattern.spec.whatwg.org/#canon-processing-for-init).
#pragma once

#include <optional>
#include <string>

#include "support/url_pattern_error.h"

namespace corvelle::url_pattern {

// https://urlpattern.spec.whatwg.org/#dictdef-urlpatterninit
// A member that is nullopt is one the dictionary does not contain.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;

  bool operator==(const UrlPatternInit&) const = default;
};

// The "type" of https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit:
// the dictionary holds patterns, or the parts of a URL to match.
enum class InitType { pattern, url };

// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit; `defaults`
// holds the protocol, username, ... arguments (nullopt for null).
[[nodiscard]] PatternResult<UrlPatternInit> process_a_url_pattern_init(const UrlPatternInit& init, InitType type,
                                                                      const UrlPatternInit& defaults);

}  // namespace corvelle::url_pattern
