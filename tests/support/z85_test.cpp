#include "support/z85.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace corvelle::z85 {
namespace {

struct Vector {
  std::vector<std::uint8_t> bytes;
  std::string text;
};

TEST(Z85, KnownVectors) {
  const std::vector<Vector> vectors = {
      // ZeroMQ RFC 32, "Test Case".
      {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},
      // The client key pair of the ZeroMQ CURVE documentation.
      {{0xBB, 0x88, 0x47, 0x1D, 0x65, 0xE2, 0x65, 0x9B, 0x30, 0xC5, 0x5A,
        0x53, 0x21, 0xCE, 0xBB, 0x5A, 0xAB, 0x2B, 0x70, 0xA3, 0x98, 0x64,
        0x5C, 0x26, 0xDC, 0xA2, 0xB2, 0xFC, 0xB4, 0x3F, 0xC5, 0x18},
       "Yne@$w-vo<fVvi]a<NY6T1ed:M$fCG*[IaLV{hID"},
      {{0x7B, 0xB8, 0x64, 0xB4, 0x89, 0xAF, 0xA3, 0x67, 0x1F, 0xBE, 0x69,
        0x10, 0x1F, 0x94, 0xB3, 0x89, 0x72, 0xF2, 0x48, 0x16, 0xDF, 0xB0,
        0x1B, 0x51, 0x65, 0x6B, 0x3F, 0xEC, 0x8D, 0xFD, 0x08, 0x88},
       "D:)Q[IlAW!ahhC2ac:9*A}h:p?([4%wOTJ%JR%cs"},
      // The ends of the 32-bit range: the first and the 83rd symbol.
      {{0x00, 0x00, 0x00, 0x00}, "00000"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
      // 84 = "#", the last symbol; 85 carries into the next digit.
      {{0x00, 0x00, 0x00, 0x54}, "0000#"},
      {{0x00, 0x00, 0x00, 0x55}, "00010"},
      {{}, ""},
  };
  for (const auto& v : vectors) {
    auto text = encode(v.bytes);
    ASSERT_TRUE(text.ok()) << v.text;
    EXPECT_EQ(text.value(), v.text);
  }
}

TEST(Z85, SixteenBytesMakeTwentySymbolsOfTheAlphabet) {
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::vector<std::uint8_t> key(16);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 11);
  auto text = encode(key);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->size(), 20u);
  for (char c : text.value()) EXPECT_NE(alphabet.find(c), std::string::npos) << c;
  // No symbol that would need quoting in a JSON text or an HTTP header value.
  EXPECT_EQ(text->find_first_of("\"\\ \t"), std::string::npos);
}

TEST(Z85, LengthNotAMultipleOfFourIsAnError) {
  for (std::size_t length : {1u, 2u, 3u, 5u, 17u}) {
    std::vector<std::uint8_t> bytes(length, 0x42);
    auto text = encode(bytes);
    ASSERT_TRUE(text.has_error()) << length;
    EXPECT_EQ(text.error(),
              "Z85 input length " + std::to_string(length) + " is not a multiple of 4");
  }
}

}  // namespace
}  // namespace corvelle::z85
