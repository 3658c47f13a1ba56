// ASCII case mapping for protocol text (schemes, host names, header and
// registry names): only the letters A-Z and a-z change; every other byte, the
// bytes of UTF-8 sequences included, stays as it is, whatever the locale.
// Inline, so that the parsers' loops pay no call for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvelle::ascii {

[[nodiscard]] constexpr char to_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] constexpr char to_upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Lowers `text` where it stands.
constexpr void lower_in_place(std::string& text) noexcept {
  for (char& c : text) c = to_lower(c);
}

// A copy of `text` with its ASCII letters lowered.
[[nodiscard]] inline std::string lowered(std::string_view text) {
  std::string out(text);
  lower_in_place(out);
  return out;
}

// Whether `a` and `b` are the same text but for the case of ASCII letters.
[[nodiscard]] constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

}  // namespace corvelle::ascii
