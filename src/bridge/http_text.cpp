/*
 * Parses and checks HTTP header text for the bridge: a visible-ASCII test, a lookup of headers by
 * name without regard to case, a decimal u32 reader and a media-type parser. The media-type parser
 * moves one cursor `at` through the value. read_token, skip_ows and skip_quoted_string each move
 * it past what they accept, so after each call the caller checks the byte now at `at`.
 */
#include "bridge/http_text.h"

#include <cctype>
#include <limits>

#include "support/ascii.h"

namespace corvelle::bridge {

namespace {

// RFC 9110 tchar.
bool is_token_char(char c) {
  // Digits and ASCII letters are handled first and the switch covers the remaining tchar
  // punctuation, so a byte at or above 0x80 is never a token character.
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

// Reads a token at `at`; empty when there is none.
std::string_view read_token(std::string_view text, std::size_t& at) {
  // Stops at the first byte that is not a token byte and leaves `at` there: for "text/html" with
  // `at` 0 it returns "text" and leaves `at` at 4, on the "/".
  std::size_t start = at;
  while (at < text.size() && is_token_char(text[at])) ++at;
  return text.substr(start, at - start);
}

void skip_ows(std::string_view text, std::size_t& at) {
  while (at < text.size() && is_ows(text[at])) ++at;
}

// A quoted string at `at` (which holds '"'); false when it is not closed or
// holds a byte that may not appear there.
bool skip_quoted_string(std::string_view text, std::size_t& at) {
  ++at;  // the opening quote
  while (at < text.size()) {
    char c = text[at];
    if (c == '"') {
      ++at;
      return true;
    }
    // A quoted-pair is a backslash and the next byte. A backslash at the end of the text counts as
    // unclosed, and the escaped byte must pass the same control-byte test as a plain byte.
    if (c == '\\') {
      ++at;
      if (at >= text.size()) return false;
      unsigned char escaped = static_cast<unsigned char>(text[at]);
      if (escaped != '\t' && (escaped < 0x20 || escaped == 0x7F)) return false;
      ++at;
      continue;
    }
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte == 0x7F)) return false;
    ++at;
  }
  // The text ended before a closing quote.
  return false;
}

}  // namespace

bool is_visible_ascii(std::string_view value) {
  for (char c : value) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Tab passes; other control bytes, DEL and every byte above 0x7E fail. An empty value passes.
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

const std::string* find_header(const platform::HttpHeaders& headers, std::string_view name) {
  // Scans in header order, so a repeated name yields its first value. The pointer points into
  // `headers` and is only valid while they stay unchanged.
  for (const auto& [header, value] : headers) {
    if (ascii::equal_ignoring_case(header, name)) return &value;
  }
  return nullptr;
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The 64-bit sum is checked after each digit, so it cannot wrap: "4294967296" goes past the
    // maximum at its last digit and yields nullopt. Leading zeros are accepted, so "007" gives 7.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<MediaType> parse_media_type(std::string_view value) {
  std::size_t at = 0;
  skip_ows(value, at);
  std::string_view type = read_token(value, at);
  // White space is allowed before the type, but not between the type, "/" and the subtype.
  if (type.empty() || at >= value.size() || value[at] != '/') return std::nullopt;
  ++at;
  std::string_view subtype = read_token(value, at);
  if (subtype.empty()) return std::nullopt;
  // Parameters are checked for form but not kept: "Text/HTML; charset=utf-8" gives essence
  // "text/html".
  MediaType media{ascii::lowered(type) + "/" + ascii::lowered(subtype)};
  for (;;) {
    skip_ows(value, at);
    if (at == value.size()) return media;
    if (value[at] != ';') return std::nullopt;
    ++at;
    skip_ows(value, at);
    if (at == value.size()) return media;  // a trailing ";"
    std::string_view name = read_token(value, at);
    if (name.empty() || at >= value.size() || value[at] != '=') return std::nullopt;
    ++at;
    // A parameter value is a quoted string or a token, so an empty value such as "a=" fails.
    if (at < value.size() && value[at] == '"') {
      if (!skip_quoted_string(value, at)) return std::nullopt;
    } else if (read_token(value, at).empty()) {
      return std::nullopt;
    }
  }
}

}  // namespace corvelle::bridge
