// Z85, the printable encoding of ZeroMQ RFC 32 (https://rfc.zeromq.org/spec/32/).
//
// Each group of 4 bytes, read as a big-endian 32-bit number, becomes 5
// characters of the 85-character alphabet, most significant digit first. The
// input length must be a multiple of 4; 16 bytes become 20 characters.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "support/result.h"

namespace corvelle::z85 {

// Fails with "Z85 input length {} is not a multiple of 4" otherwise.
[[nodiscard]] Result<std::string> encode(std::span<const std::uint8_t> bytes);

}  // namespace corvelle::z85
