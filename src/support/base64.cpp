/*
 * Encodes bytes as standard padded base64 and decodes it back, refusing any text that encode would
 * not produce. A 256-entry table, built at compile time from the alphabet, maps each byte to its
 * 6-bit value or to a marker for non-symbols. The symbol check and the group assembly both read
 * that table. decode runs its four checks in order before writing any output, so the first fault
 * found is the one reported.
 */
#include "support/base64.h"

#include <array>

namespace corvelle::base64 {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char PAD = '=';
constexpr std::uint8_t NOT_A_SYMBOL = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  // Every entry starts as the marker, so any byte outside the alphabet, '=' included, fails the
  // symbol check.
  for (auto& entry : table) entry = NOT_A_SYMBOL;
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    table[static_cast<std::uint8_t>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> DECODE_TABLE = make_decode_table();

std::string encode_bytes(const std::uint8_t* data, std::size_t size) {
  std::string out;
  // Reserves four characters for each started group of three bytes: 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  // Each whole 3-byte group becomes 24 bits, read out as four 6-bit indices, high bits first.
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) |
                                std::uint32_t{data[i + 2]};
    out.push_back(ALPHABET[(group >> 18) & 0x3F]);
    out.push_back(ALPHABET[(group >> 12) & 0x3F]);
    out.push_back(ALPHABET[(group >> 6) & 0x3F]);
    out.push_back(ALPHABET[group & 0x3F]);
  }
  const std::size_t rest = size - i;
  // One leftover byte fills the first index and the top 2 bits of the second, with zero below. For
  // example, 0x4D gives indices 19 and 16, so the output is "TQ==".
  if (rest == 1) {
    const std::uint32_t group = std::uint32_t{data[i]} << 16;
    out.push_back(ALPHABET[(group >> 18) & 0x3F]);
    out.push_back(ALPHABET[(group >> 12) & 0x3F]);
    out.push_back(PAD);
    out.push_back(PAD);
  } else if (rest == 2) {
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out.push_back(ALPHABET[(group >> 18) & 0x3F]);
    out.push_back(ALPHABET[(group >> 12) & 0x3F]);
    out.push_back(ALPHABET[(group >> 6) & 0x3F]);
    out.push_back(PAD);
  }
  return out;
}

}  // namespace

std::string DecodeError::text() const {
  switch (kind) {
    case DecodeErrorKind::invalid_symbol:
      return "Invalid symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) +
             ".";
    case DecodeErrorKind::invalid_length:
      return "Invalid input length: " + std::to_string(length);
    case DecodeErrorKind::invalid_last_symbol:
      return "Invalid last symbol " + std::to_string(symbol) + ", offset " +
             std::to_string(offset) + ".";
    case DecodeErrorKind::invalid_padding:
      return "Invalid padding";
  }
  // Reached only for a kind value outside the enumerators.
  return "Invalid padding";
}

std::string encode(std::span<const std::uint8_t> bytes) {
  return encode_bytes(bytes.data(), bytes.size());
}

std::string encode(std::string_view bytes) {
  return encode_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
  // The symbols are everything before the trailing run of "=".
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == PAD) --symbols;
  const std::size_t padding = text.size() - symbols;

  // 1. Every byte before the padding must be a symbol.
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (DECODE_TABLE[byte] == NOT_A_SYMBOL) {
      return make_error(
          DecodeError{.kind = DecodeErrorKind::invalid_symbol, .offset = i, .symbol = byte});
    }
  }

  // 2. A final group of one symbol encodes no byte.
  const std::size_t tail = symbols % 4;
  if (tail == 1) {
    return make_error(DecodeError{.kind = DecodeErrorKind::invalid_length, .length = symbols});
  }

  // 3. The bits of the last symbol below the last whole byte must be zero.
  if (tail != 0) {
    const std::size_t last = symbols - 1;
    const std::uint8_t value = DECODE_TABLE[static_cast<std::uint8_t>(text[last])];
    // Two symbols carry 12 bits, of which 8 form a byte, leaving the low 4 bits of the second
    // symbol unused. Three symbols carry 18 bits, of which 16 are used, leaving the low 2.
    const std::uint8_t unused_bits = tail == 2 ? 0x0F : 0x03;
    if ((value & unused_bits) != 0) {
      return make_error(DecodeError{.kind = DecodeErrorKind::invalid_last_symbol,
                                    .offset = last,
                                    .symbol = static_cast<std::uint8_t>(text[last])});
    }
  }

  // 4. The padding fills the last group up to 4 characters, no more, no less.
  const std::size_t wanted_padding = tail == 0 ? 0 : 4 - tail;
  // For example, "TQ=" has 2 symbols, so tail is 2 and the wanted padding is 2; it has 1, so it is
  // refused.
  if (padding != wanted_padding) {
    return make_error(DecodeError{.kind = DecodeErrorKind::invalid_padding});
  }

  std::vector<std::uint8_t> out;
  // Each whole group yields 3 bytes and a tail of 2 or 3 symbols yields 1 or 2. For "TWE=", that
  // is 0*3+2 = 2.
  out.reserve(symbols / 4 * 3 + (tail == 0 ? 0 : tail - 1));
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    const std::uint32_t group =
        (std::uint32_t{DECODE_TABLE[static_cast<std::uint8_t>(text[i])]} << 18) |
        (std::uint32_t{DECODE_TABLE[static_cast<std::uint8_t>(text[i + 1])]} << 12) |
        (std::uint32_t{DECODE_TABLE[static_cast<std::uint8_t>(text[i + 2])]} << 6) |
        std::uint32_t{DECODE_TABLE[static_cast<std::uint8_t>(text[i + 3])]};
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }
  // Only the whole bytes of a partial group are emitted; the low bits that step 3 proved zero are
  // dropped.
  if (tail >= 2) {
    std::uint32_t group =
        (std::uint32_t{DECODE_TABLE[static_cast<std::uint8_t>(text[i])]} << 18) |
        (std::uint32_t{DECODE_TABLE[static_cast<std::uint8_t>(text[i + 1])]} << 12);
    if (tail == 3)
      group |= std::uint32_t{DECODE_TABLE[static_cast<std::uint8_t>(text[i + 2])]} << 6;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (tail == 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
  }
  return out;
}

}  // namespace corvelle::base64
