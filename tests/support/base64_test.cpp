#include "support/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace corvelle::base64 {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Decodes from a heap buffer of exactly the text's size, so that ASan reports
// any read past the end.
Result<std::vector<std::uint8_t>, DecodeError> decode_exact(std::string_view text) {
  std::unique_ptr<char[]> buffer(new char[text.size()]);
  std::copy(text.begin(), text.end(), buffer.get());
  return decode(std::string_view(buffer.get(), text.size()));
}

// RFC 4648 section 10.
struct Vector {
  std::string_view plain;
  std::string_view encoded;
};
constexpr Vector RFC_VECTORS[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648Vectors) {
  for (const auto& v : RFC_VECTORS) {
    EXPECT_EQ(encode(v.plain), v.encoded);
    auto decoded = decode_exact(v.encoded);
    ASSERT_TRUE(decoded.ok()) << v.encoded << ": " << decoded.error().text();
    EXPECT_EQ(decoded.value(), bytes_of(v.plain)) << v.encoded;
  }
}

TEST(Base64, EveryByteValueAndBothHighSymbols) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = encode(all);
  EXPECT_EQ(text.size(), 344u);
  EXPECT_NE(text.find('+'), std::string::npos);
  EXPECT_NE(text.find('/'), std::string::npos);
  EXPECT_EQ(encode(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
  auto decoded = decode(text);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value(), all);
}

TEST(Base64, RoundTripsRandomData) {
  std::mt19937 random(1234);
  for (std::size_t length = 0; length < 200; ++length) {
    std::vector<std::uint8_t> data(length);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    const std::string text = encode(data);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    auto decoded = decode_exact(text);
    ASSERT_TRUE(decoded.ok()) << text;
    EXPECT_EQ(decoded.value(), data);
  }
}

// Strictness means one text per byte string: every final group that decodes
// is exactly what encode() writes for its bytes.
TEST(Base64, OnlyCanonicalFinalGroupsDecode) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t accepted_two = 0;
  std::size_t accepted_three = 0;
  for (char a : alphabet) {
    for (char b : alphabet) {
      const std::string two = std::string{a, b} + "==";
      auto decoded = decode(two);
      if (decoded.ok()) {
        ++accepted_two;
        EXPECT_EQ(encode(decoded.value()), two);
      } else {
        EXPECT_EQ(decoded.error().kind, DecodeErrorKind::invalid_last_symbol) << two;
      }
      for (char c : alphabet) {
        const std::string three = std::string{a, b, c} + "=";
        auto decoded3 = decode(three);
        if (decoded3.ok()) {
          ++accepted_three;
          EXPECT_EQ(encode(decoded3.value()), three);
        } else {
          EXPECT_EQ(decoded3.error().kind, DecodeErrorKind::invalid_last_symbol) << three;
        }
      }
    }
  }
  EXPECT_EQ(accepted_two, 256u);           // one per byte value
  EXPECT_EQ(accepted_three, 256u * 256u);  // one per pair of bytes
}

struct BadInput {
  std::string input;
  DecodeError error;
  std::string text;
};

TEST(Base64, DecodeErrorsAndTheirTexts) {
  using K = DecodeErrorKind;
  const std::vector<BadInput> cases = {
      // A byte outside the alphabet, with its offset.
      {"Zm9v!A==", {K::invalid_symbol, 4, 33, 0}, "Invalid symbol 33, offset 4."},
      {" Zm9v", {K::invalid_symbol, 0, 32, 0}, "Invalid symbol 32, offset 0."},
      {"Zm9v\n", {K::invalid_symbol, 4, 10, 0}, "Invalid symbol 10, offset 4."},
      {"Zm9v\r\nZm9v", {K::invalid_symbol, 4, 13, 0}, "Invalid symbol 13, offset 4."},
      {"Zm-v", {K::invalid_symbol, 2, 45, 0}, "Invalid symbol 45, offset 2."},
      {"Zm_v", {K::invalid_symbol, 2, 95, 0}, "Invalid symbol 95, offset 2."},
      {std::string("Zm\0v", 4), {K::invalid_symbol, 2, 0, 0}, "Invalid symbol 0, offset 2."},
      {"\xC3\xA9Zm9v", {K::invalid_symbol, 0, 195, 0}, "Invalid symbol 195, offset 0."},
      {"Zm9\xFF", {K::invalid_symbol, 3, 255, 0}, "Invalid symbol 255, offset 3."},
      // "=" inside the text is a symbol out of place, not padding.
      {"Zg=v", {K::invalid_symbol, 2, 61, 0}, "Invalid symbol 61, offset 2."},
      {"Zg==Zg==", {K::invalid_symbol, 2, 61, 0}, "Invalid symbol 61, offset 2."},
      {"=Zm9", {K::invalid_symbol, 0, 61, 0}, "Invalid symbol 61, offset 0."},
      // A final group of one symbol; the length counts the symbols only.
      {"Z", {K::invalid_length, 0, 0, 1}, "Invalid input length: 1"},
      {"Z===", {K::invalid_length, 0, 0, 1}, "Invalid input length: 1"},
      {"Zm9vY", {K::invalid_length, 0, 0, 5}, "Invalid input length: 5"},
      {"Zm9vY=", {K::invalid_length, 0, 0, 5}, "Invalid input length: 5"},
      {"Zm9vYmFyZ===", {K::invalid_length, 0, 0, 9}, "Invalid input length: 9"},
      // Bits below the last whole byte set (h = 0b100001, 9 = 0b111101).
      {"Zh==", {K::invalid_last_symbol, 1, 104, 0}, "Invalid last symbol 104, offset 1."},
      {"Zm9=", {K::invalid_last_symbol, 2, 57, 0}, "Invalid last symbol 57, offset 2."},
      {"Zm9vYh==", {K::invalid_last_symbol, 5, 104, 0}, "Invalid last symbol 104, offset 5."},
      {"Zm9vYh", {K::invalid_last_symbol, 5, 104, 0}, "Invalid last symbol 104, offset 5."},
      {"Zm9vYmF=", {K::invalid_last_symbol, 6, 70, 0}, "Invalid last symbol 70, offset 6."},
      // Missing, short or surplus padding.
      {"Zg", {K::invalid_padding, 0, 0, 0}, "Invalid padding"},
      {"Zg=", {K::invalid_padding, 0, 0, 0}, "Invalid padding"},
      {"Zg===", {K::invalid_padding, 0, 0, 0}, "Invalid padding"},
      {"Zm8", {K::invalid_padding, 0, 0, 0}, "Invalid padding"},
      {"Zm8==", {K::invalid_padding, 0, 0, 0}, "Invalid padding"},
      {"Zm9v=", {K::invalid_padding, 0, 0, 0}, "Invalid padding"},
      {"Zm9v====", {K::invalid_padding, 0, 0, 0}, "Invalid padding"},
      {"=", {K::invalid_padding, 0, 0, 0}, "Invalid padding"},
      {"====", {K::invalid_padding, 0, 0, 0}, "Invalid padding"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_exact(c.input);
    ASSERT_TRUE(decoded.has_error()) << "accepted: " << c.input;
    EXPECT_EQ(decoded.error(), c.error) << c.input << " gave " << decoded.error().text();
    EXPECT_EQ(decoded.error().text(), c.text) << c.input;
  }
}

// When a text has several faults, the first in the documented order wins.
TEST(Base64, FirstFaultInOrderWins) {
  // Symbol before length: "Zm9vY" would be a length fault.
  EXPECT_EQ(decode("Zm9vY!").error().kind, DecodeErrorKind::invalid_symbol);
  // Length before padding.
  EXPECT_EQ(decode("Zm9vY==").error().kind, DecodeErrorKind::invalid_length);
  // Last symbol before padding.
  EXPECT_EQ(decode("Zh=").error().kind, DecodeErrorKind::invalid_last_symbol);
}

}  // namespace
}  // namespace corvelle::base64
