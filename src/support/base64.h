// Base64 with the standard alphabet of RFC 4648 section 4 ("A"-"Z", "a"-"z",
// "0"-"9", "+", "/") and "=" padding.
//
// The decoder is strict: it accepts exactly the texts that encode() produces,
// so that every byte string has one base64 form. No whitespace, no line
// breaks, no URL-safe symbols, no missing or extra padding, no stray bits in
// the last symbol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace corvelle::base64 {

// Why a text is not canonical base64. The first fault found wins, checked in
// this order:
//  1. invalid_symbol: a byte that is not an alphabet symbol where a symbol
//     must stand. Every byte before the trailing run of "=" must be a symbol,
//     so an "=" followed by anything but "=" is an invalid symbol too.
//     `offset` is its index in the text, `symbol` its byte value.
//  2. invalid_length: the number of symbols (the text without its trailing
//     "=" run) leaves a remainder of 1 when divided by 4; one symbol carries
//     only 6 bits, which is no byte. `length` is that number of symbols.
//  3. invalid_last_symbol: the last symbol of a final group of 2 or 3 symbols
//     has bits set that encode nothing (the low 4 or 2 bits respectively), so
//     the text is not the encoding of any byte string. `offset` and `symbol`
//     name that symbol.
//  4. invalid_padding: the trailing "=" run is not what the last group needs:
//     none after a full group of 4 (or for empty input), "==" after 2
//     symbols, "=" after 3.
enum class DecodeErrorKind {
  invalid_symbol,
  invalid_length,
  invalid_last_symbol,
  invalid_padding,
};

struct DecodeError {
  DecodeErrorKind kind;
  std::size_t offset = 0;   // invalid_symbol, invalid_last_symbol
  std::uint8_t symbol = 0;  // invalid_symbol, invalid_last_symbol
  std::size_t length = 0;   // invalid_length

  // "Invalid symbol {}, offset {}.", "Invalid input length: {}",
  // "Invalid last symbol {}, offset {}." or "Invalid padding"; a symbol is
  // written as its decimal byte value.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string encode(std::string_view bytes);

[[nodiscard]] Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

}  // namespace corvelle::base64
