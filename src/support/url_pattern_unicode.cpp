/*
 * Converts between the program's UTF-8 text and the code points that the URL Pattern algorithms
 * count, and classifies name code points using ICU properties. to_code_points first repairs its
 * input through utf8::to_valid, so its own decoder only ever reads well-formed sequences; to_utf8
 * and append_utf8 go the other way.
 */
#include "support/url_pattern_unicode.h"

#include <unicode/uchar.h>

#include "support/utf8.h"

namespace corvelle::url_pattern {

std::u32string to_code_points(std::string_view text) {
  // The URL code's decoder replaces each ill-formed subsequence; what is left
  // is well-formed UTF-8.
  const std::string valid = utf8::to_valid(text);
  std::u32string out;
  out.reserve(valid.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(valid.data());
  // Each lead byte gives the sequence length, its low bits start the value, and each continuation
  // byte adds six bits; for "é" (C3 A9), 3 << 6 | 0x29 gives U+00E9.
  for (std::size_t i = 0; i < valid.size();) {
    const unsigned char lead = bytes[i];
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code_point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (int k = 1; k < length; ++k) code_point = (code_point << 6) | (bytes[i + k] & 0x3F);
    out.push_back(code_point);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // A value that UTF-8 cannot carry is written as U+FFFD, so the output stays well-formed.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

bool is_valid_name_code_point(char32_t c, NamePosition position) {
  // IdentifierStartChar: ID_Start, "$" or "_". IdentifierPartChar:
  // ID_Continue, "$", U+200C ZWNJ or U+200D ZWJ.
  if (c == '$' || c == '_') return true;
  // ICU takes a signed 32-bit code point, so values past the Unicode range are answered here,
  // before the cast.
  if (c > 0x10FFFF) return false;
  const auto cp = static_cast<UChar32>(c);
  if (position == NamePosition::first) return u_hasBinaryProperty(cp, UCHAR_ID_START) != 0;
  return c == 0x200C || c == 0x200D || u_hasBinaryProperty(cp, UCHAR_ID_CONTINUE) != 0;
}

}  // namespace corvelle::url_pattern
