/*
 * Reads possibly ill-formed UTF-8 the way the Encoding Standard's decoder does, and converts it to
 * repaired UTF-8, to UTF-16, and back from UTF-16. A single template decoder drives to_valid and
 * to_utf16 through a callback. is_valid checks a buffer without building anything, so to_valid can
 * return well-formed input unchanged. path_text picks how to read a path's native form per
 * platform.
 */
#include "support/utf8.h"

#include <cstdint>
#include <cstring>

namespace corvelle::utf8 {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// https://encoding.spec.whatwg.org/#utf-8-decoder, calling `emit` with each
// decoded code point (U+FFFD for each error).
template <class Emit>
void decode(std::string_view bytes, Emit&& emit) {
  char32_t code_point = 0;
  int bytes_seen = 0;
  int bytes_needed = 0;
  // These bound the next continuation byte. After certain lead bytes they narrow for one byte to
  // reject overlong forms, surrogates and values above U+10FFFF, then return to 80..BF.
  unsigned lower_boundary = 0x80;
  unsigned upper_boundary = 0xBF;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (bytes_needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        emit(static_cast<char32_t>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // After E0 the next byte must be A0..BF, which rules out overlong three-byte forms. After
        // ED it must be 80..9F, which rules out surrogates. F0 and F4 below keep four-byte
        // sequences within U+10000..U+10FFFF.
        if (byte == 0xE0) lower_boundary = 0xA0;
        if (byte == 0xED) upper_boundary = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower_boundary = 0x90;
        if (byte == 0xF4) upper_boundary = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x7;
      } else {
        emit(REPLACEMENT);
      }
      continue;
    }
    // For E2 82 41, the 41 fails this check, so one U+FFFD is emitted for E2 82 and the next pass
    // reads 41 as "A".
    if (byte < lower_boundary || byte > upper_boundary) {
      // The byte is not consumed: it starts the next sequence.
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
      lower_boundary = 0x80;
      upper_boundary = 0xBF;
      emit(REPLACEMENT);
      continue;
    }
    ++i;
    lower_boundary = 0x80;
    upper_boundary = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++bytes_seen == bytes_needed) {
      emit(code_point);
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
    }
  }
  // A sequence cut off by the end of the input yields one U+FFFD.
  if (bytes_needed != 0) emit(REPLACEMENT);
}

void append_utf8(std::string& output, char32_t code_point) {
  if (code_point < 0x80) {
    output.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    output.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    output.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    output.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    output.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    output.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    output.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    output.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    output.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    output.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace

bool is_valid(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // ASCII eight bytes at a time.
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i == n) break;
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    int needed = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
      needed = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      needed = 2;
      if (byte == 0xE0) lower = 0xA0;
      if (byte == 0xED) upper = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      needed = 3;
      if (byte == 0xF0) lower = 0x90;
      if (byte == 0xF4) upper = 0x8F;
    } else {
      return false;
    }
    // If fewer bytes remain after the lead byte than the sequence needs, the sequence is
    // truncated.
    if (n - i - 1 < static_cast<std::size_t>(needed)) return false;
    for (int k = 1; k <= needed; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
      if (next < lower || next > upper) return false;
      lower = 0x80;
      upper = 0xBF;
    }
    i += static_cast<std::size_t>(needed) + 1;
  }
  return true;
}

std::string to_valid(std::string_view bytes) {
  // Well-formed input is copied as is, skipping the decode.
  if (is_valid(bytes)) return std::string(bytes);
  std::string output;
  output.reserve(bytes.size() + 8);
  decode(bytes, [&](char32_t code_point) { append_utf8(output, code_point); });
  return output;
}

std::u16string to_utf16(std::string_view bytes) {
  std::u16string output;
  output.reserve(bytes.size());
  decode(bytes, [&](char32_t code_point) {
    if (code_point < 0x10000) {
      output.push_back(static_cast<char16_t>(code_point));
    } else {
      // A code point above U+FFFF becomes a surrogate pair. For example, U+1F600 minus 0x10000 is
      // 0xF600, whose top ten bits give D83D and whose low ten bits give DE00.
      code_point -= 0x10000;
      output.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
      output.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    }
  });
  return output;
}

std::string from_utf16(std::u16string_view text) {
  std::string output;
  output.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // Only a high surrogate followed by a low one forms a pair; either half on its own falls
    // through to the next branch.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      append_utf8(output, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(output, REPLACEMENT);
    } else {
      append_utf8(output, unit);
    }
  }
  return output;
}

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  // wchar_t is UTF-16 on Windows.
  const std::wstring& native = path.native();
  // The cast lets the UTF-16 reader take the native buffer without a copy.
  return from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
#else
  // Elsewhere a path is a byte string, repaired the same way as any other text.
  return to_valid(path.native());
#endif
}

}  // namespace corvelle::utf8
