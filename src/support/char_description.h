// Names one character of an input text for an error message, so that the
// message stays readable, valid UTF-8 text whatever the input holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace corvelle::detail {

// The length of the well-formed UTF-8 sequence at `pos` (1 to 4), or 0 when
// the bytes there are not one (a stray continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF, or a sequence cut short).
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) -> std::uint8_t {
    return pos + i < text.size() ? static_cast<std::uint8_t>(text[pos + i]) : 0;
  };
  auto continuation = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  std::uint8_t lead = byte(0);
  if (pos >= text.size()) return 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    std::uint8_t second = byte(1);
    if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
    if (lead == 0xED && second > 0x9F) return 0;  // UTF-16 surrogate
    return continuation(1) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    std::uint8_t second = byte(1);
    if (lead == 0xF0 && second < 0x90) return 0;  // overlong
    if (lead == 0xF4 && second > 0x8F) return 0;  // above U+10FFFF
    return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

// "'x'" for a printable character (any well-formed UTF-8 sequence from U+00A0
// up included), "U+000A" for a control character, "byte 0xFF" for a byte that
// does not start a well-formed sequence, "end of input" past the end.
inline std::string describe_char_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return "end of input";
  auto lead = static_cast<std::uint8_t>(text[pos]);
  char buffer[16];
  std::size_t length = utf8_sequence_length(text, pos);
  if (length == 0) {
    std::snprintf(buffer, sizeof buffer, "byte 0x%02X", lead);
    return buffer;
  }
  bool control = lead < 0x20 || lead == 0x7F ||
                 (length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(text[pos + 1]) < 0xA0);
  if (control) {
    unsigned code = length == 1 ? lead : static_cast<std::uint8_t>(text[pos + 1]);
    std::snprintf(buffer, sizeof buffer, "U+%04X", code);
    return buffer;
  }
  return "'" + std::string(text.substr(pos, length)) + "'";
}

}  // namespace corvelle::detail
