// URL Pattern Standard, the encoding callbacks that canonicalise the fixed
// text of each component through the URL parser
// (https://urlpattern.spec.whatwg.org/#canon-encoding-callbacks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/url_pattern_error.h"

namespace corvelle::url_pattern {

// https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol
[[nodiscard]] PatternResult<std::string> canonicalize_protocol(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-username
[[nodiscard]] PatternResult<std::string> canonicalize_username(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-password
[[nodiscard]] PatternResult<std::string> canonicalize_password(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-hostname
[[nodiscard]] PatternResult<std::string> canonicalize_hostname(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-an-ipv6-hostname
[[nodiscard]] PatternResult<std::string> canonicalize_ipv6_hostname(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-port
[[nodiscard]] PatternResult<std::string> canonicalize_port(std::string_view port_value,
                                                          std::optional<std::string_view> protocol_value = std::nullopt);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname
[[nodiscard]] PatternResult<std::string> canonicalize_pathname(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-an-opaque-pathname
[[nodiscard]] PatternResult<std::string> canonicalize_opaque_pathname(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-search
[[nodiscard]] PatternResult<std::string> canonicalize_search(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-hash
[[nodiscard]] PatternResult<std::string> canonicalize_hash(std::string_view value);

}  // namespace corvelle::url_pattern
