// Code point helpers for the URL Pattern code: the pattern algorithms count
// and compare code points, while the rest of the program holds UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace corvelle::url_pattern {

// `text` as code points; each ill-formed UTF-8 subsequence becomes one U+FFFD
// (https://encoding.spec.whatwg.org/#utf-8-decoder), as a USVString
// conversion does.
[[nodiscard]] std::u32string to_code_points(std::string_view text);

// `code_points` as UTF-8; a surrogate code point becomes U+FFFD.
[[nodiscard]] std::string to_utf8(std::u32string_view code_points);
void append_utf8(std::string& out, char32_t code_point);

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
// IdentifierStart (first) or IdentifierPart of ECMAScript, for a code point.
enum class NamePosition { first, rest };
[[nodiscard]] bool is_valid_name_code_point(char32_t code_point, NamePosition position);

[[nodiscard]] inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
[[nodiscard]] inline bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace corvelle::url_pattern
