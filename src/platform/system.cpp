/*
 * Converts UTF-8 text to and from the registry's value bytes (REG_SZ as UTF-16LE, REG_DWORD as
 * four little-endian bytes), writes socket addresses as text, compares task-dialog configurations
 * and builds custom-protocol base URLs. Two private helpers serve the registry pair:
 * next_code_point feeds reg_sz_data one code point at a time, and append_utf8 writes what
 * text_from_reg_sz_data decodes. Nothing here keeps state between calls.
 */
#include "platform/system.h"

#include <cstdio>

#include "platform/window.h"

namespace corvelle::platform {

namespace {

// Decodes one code point of UTF-8 at `i` (advancing it); invalid sequences
// give U+FFFD and consume one byte (maximal subpart handling is not needed for
// the registry's texts).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte picks the length and keeps its payload bits, e.g. 0xE2 gives length 3 and cp
  // 0x02.
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text consumes one byte, so the caller's loop goes on with
  // the next one.
  if (i + length > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < length; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, below 0x80, and gives U+FFFD; surrogate code
  // points and values past U+10FFFF are refused the same way.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return cp;
}

void append_utf16le(std::vector<std::uint8_t>& out, char16_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::vector<std::uint8_t> reg_sz_data(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  // Each UTF-8 byte yields at most two output bytes (a 4-byte sequence becomes a 4-byte surrogate
  // pair), plus two for the NUL.
  out.reserve(utf8.size() * 2 + 2);
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = next_code_point(utf8, i);
    // Example: U+1F600 less 0x10000 is 0xF600, giving the high unit 0xD83D and the low unit
    // 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_utf16le(out, static_cast<char16_t>(0xD800 + (cp >> 10)));
      append_utf16le(out, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      append_utf16le(out, static_cast<char16_t>(cp));
    }
  }
  // The NUL is always written, so empty text gives two zero bytes.
  append_utf16le(out, 0);
  return out;
}

std::string text_from_reg_sz_data(std::span<const std::uint8_t> data) {
  std::string out;
  // An odd trailing byte is ignored.
  std::size_t units = data.size() / 2;
  for (std::size_t k = 0; k < units; ++k) {
    char16_t unit = static_cast<char16_t>(data[2 * k] | (data[2 * k + 1] << 8));
    if (unit == 0) break;
    // k + 1 < units makes sure a low unit follows; a lone high or low surrogate falls through to
    // U+FFFD below.
    if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < units) {
      char16_t low = static_cast<char16_t>(data[2 * k + 2] | (data[2 * k + 3] << 8));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

// Example: 0x12345678 gives 78 56 34 12.
std::vector<std::uint8_t> reg_dword_data(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF),
          static_cast<std::uint8_t>((value >> 16) & 0xFF),
          static_cast<std::uint8_t>((value >> 24) & 0xFF)};
}

std::string SocketAddress::text() const {
  char buffer[64];
  if (family == AddressFamily::ipv4) {
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u:%u", address[0], address[1], address[2],
                  address[3], port);
    return buffer;
  }
  // RFC 5952: lower-case hex, the longest run (two or more) of zero groups
  // written as "::", the first one on a tie.
  std::uint16_t groups[8];
  for (int g = 0; g < 8; ++g)
    groups[g] = static_cast<std::uint16_t>(address[2 * g] << 8 | address[2 * g + 1]);
  int best_start = -1, best_length = 0;
  for (int g = 0; g < 8;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    int start = g;
    while (g < 8 && groups[g] == 0) ++g;
    // The strict > keeps the first run on a tie, and a single zero group is never compressed:
    // 2001:db8:0:0:1:0:0:1 has runs at 2 and 5, both of length 2, and becomes [2001:db8::1:0:0:1].
    if (g - start > best_length && g - start >= 2) {
      best_start = start;
      best_length = g - start;
    }
  }
  std::string out = "[";
  for (int g = 0; g < 8; ++g) {
    if (g == best_start) {
      out += "::";
      // Jumps to the run's last group, so the loop's ++g lands just past it.
      g += best_length - 1;
      continue;
    }
    // No separator right after "[" or "::", which already end in one.
    if (!out.empty() && out.back() != '[' && out.back() != ':') out += ':';
    std::snprintf(buffer, sizeof buffer, "%x", groups[g]);
    out += buffer;
  }
  out += "]:" + std::to_string(port);
  return out;
}

// on_hyperlink is left out because std::function cannot be compared for equality.
bool TaskDialogConfig::same_configuration(const TaskDialogConfig& other) const {
  return parent == other.parent && flags == other.flags && window_title == other.window_title &&
         main_icon == other.main_icon && main_instruction == other.main_instruction &&
         content == other.content && common_buttons == other.common_buttons &&
         buttons == other.buttons && default_button == other.default_button && width == other.width;
}

std::string custom_protocol_base_url(CustomProtocolUrlForm form, std::string_view name) {
  std::string out;
  if (form == CustomProtocolUrlForm::http_localhost_subdomain) {
    out = "http://";
    out += name;
    out += ".localhost/";
  } else {
    out = name;
    out += "://localhost/";
  }
  return out;
}

}  // namespace corvelle::platform
