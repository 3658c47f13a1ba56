/*
 * Builds the main window's page script. Each value is first turned into a double-quoted script
 * literal, then the template is copied once from left to right, with the next literal put in place
 * of each "{}" it meets.
 */
#include "shell/shell_init_script.h"

#include <array>

namespace corvelle::shell {

std::string quoted_string_literal(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u00";
          out += HEX[byte >> 4];
          out += HEX[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string fill_shell_init_script(std::string_view version, std::string_view host,
                                   std::span<const std::string_view> prefixes,
                                   std::string_view start_path) {
  std::string joined;
  // With the prefixes /a and /b this gives "/a","/b", which the template wraps in brackets as an
  // array; no prefixes give an empty array.
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    if (i > 0) joined += ',';
    joined += quoted_string_literal(prefixes[i]);
  }
  const std::array<std::string, 4> values = {quoted_string_literal(version),
                                             quoted_string_literal(host), std::move(joined),
                                             quoted_string_literal(start_path)};

  // One pass over the template, so a filled value is never searched again.
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < SHELL_INIT_SCRIPT.size(); ++i) {
    // Only a '{' directly followed by '}' counts as a placeholder, so "{ version" is copied as is;
    // after the fourth fill, any further "{}" stays literal.
    if (next < values.size() && SHELL_INIT_SCRIPT[i] == '{' && i + 1 < SHELL_INIT_SCRIPT.size() &&
        SHELL_INIT_SCRIPT[i + 1] == '}') {
      out += values[next++];
      ++i;
    } else {
      out += SHELL_INIT_SCRIPT[i];
    }
  }
  return out;
}

}  // namespace corvelle::shell
