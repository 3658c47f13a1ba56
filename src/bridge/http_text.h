// Small readers of HTTP header values, as the page bridge's channels need them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window.h"

namespace corvelle::bridge {

// A header value that is visible ASCII: bytes 0x20 to 0x7E and tab.
[[nodiscard]] bool is_visible_ascii(std::string_view value);

// The first header of this name (names compared without regard to ASCII case).
[[nodiscard]] const std::string* find_header(const platform::HttpHeaders& headers,
                                             std::string_view name);

// A decimal unsigned 32-bit number: one or more ASCII digits and nothing else.
[[nodiscard]] std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

// A media type (RFC 9110 section 8.3.1): type "/" subtype, then parameters
// "; name=value" (value a token or a quoted string), optional white space
// around the separators. The essence is type/subtype in lower case.
struct MediaType {
  std::string essence;
};
[[nodiscard]] std::optional<MediaType> parse_media_type(std::string_view value);

}  // namespace corvelle::bridge
