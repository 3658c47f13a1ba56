#include "support/percent_encoding.h"

namespace corvelle::percent {

namespace {

constexpr char UPPER_HEX[] = "0123456789ABCDEF";

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void append_percent_encoded_byte(std::string& output, unsigned char byte) {
  output.push_back('%');
  output.push_back(UPPER_HEX[byte >> 4]);
  output.push_back(UPPER_HEX[byte & 0x0F]);
}

// https://url.spec.whatwg.org/#string-percent-encode-after-encoding, with the
// encoding UTF-8 (the input already is UTF-8 bytes).
void append_percent_encoded(std::string& output, std::string_view input, const PercentEncodeSet& set,
                            SpaceAsPlus space_as_plus) {
  // Copy runs of bytes that stay as they are in one go.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto byte = static_cast<unsigned char>(input[i]);
    // 5.3.1. If spaceAsPlus is true and byte is 0x20 (SP), then append U+002B (+).
    if (space_as_plus == SpaceAsPlus::yes && byte == ' ') {
      output.append(input.substr(run_start, i - run_start));
      output.push_back('+');
      run_start = i + 1;
      continue;
    }
    // 5.3.4. If isomorph is not in percentEncodeSet, append it (as part of the run).
    if (!set.contains(byte)) continue;
    // 5.3.5. Otherwise, percent-encode byte and append the result.
    output.append(input.substr(run_start, i - run_start));
    append_percent_encoded_byte(output, byte);
    run_start = i + 1;
  }
  output.append(input.substr(run_start));
}

std::string percent_encode(std::string_view input, const PercentEncodeSet& set, SpaceAsPlus space_as_plus) {
  std::string output;
  output.reserve(input.size());
  append_percent_encoded(output, input, set, space_as_plus);
  return output;
}

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input) {
  // 1. Let output be an empty byte sequence.
  std::string output;
  output.reserve(input.size());
  // 2. For each byte byte in input:
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto byte = static_cast<unsigned char>(input[i]);
    // 2.1. If byte is not 0x25 (%), then append byte to output.
    // 2.2. Otherwise, if the next two bytes are not hex digits, append byte to output.
    if (byte != '%' || i + 2 >= input.size() || hex_value(static_cast<unsigned char>(input[i + 1])) < 0 ||
        hex_value(static_cast<unsigned char>(input[i + 2])) < 0) {
      output.push_back(static_cast<char>(byte));
      continue;
    }
    // 2.3. Otherwise: append the byte the two hex digits stand for and skip them.
    output.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                       hex_value(static_cast<unsigned char>(input[i + 2]))));
    i += 2;
  }
  // 3. Return output.
  return output;
}

std::string percent_encode_all_but_alphanumerics(std::string_view input) {
  return percent_encode(input, NON_ALPHANUMERIC_ENCODE_SET);
}

}  // namespace corvelle::percent
