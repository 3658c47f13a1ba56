/*
 * Makes and checks the per-process invoke key. generate fills 16 bytes from libsodium's random
 * source, Z85-encodes them and wipes the raw bytes. matches compares candidates in constant time,
 * and process_invoke_key keeps one key in a function-local static.
 */
#include "bridge/invoke_key.h"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "framework/fatal.h"
#include "support/z85.h"

namespace corvelle::bridge {

InvokeKey InvokeKey::generate() {
  if (sodium_init() < 0) fatal_error("the system's random source is not available");
  std::array<std::uint8_t, INVOKE_KEY_BYTES> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  auto encoded = z85::encode(bytes);
  // Wiped before the encoding result is checked, so the raw bytes are cleared on both the success
  // and the error path.
  sodium_memzero(bytes.data(), bytes.size());
  if (encoded.has_error()) fatal_error(encoded.error());
  return InvokeKey(std::move(encoded).value());
}

InvokeKey InvokeKey::from_text(std::string text) { return InvokeKey(std::move(text)); }

bool InvokeKey::matches(std::string_view candidate) const {
  // The length is not secret (every key has 20 characters); the bytes are.
  if (candidate.size() != text_.size()) return false;
  // An empty key matches only an empty candidate, because the length check comes first.
  if (text_.empty()) return true;
  return sodium_memcmp(candidate.data(), text_.data(), text_.size()) == 0;
}

const InvokeKey& process_invoke_key() {
  static const InvokeKey key = InvokeKey::generate();
  return key;
}

}  // namespace corvelle::bridge
