// Strict base64: decoding never reads out of bounds, an accepted text is
// exactly the encoding of what it decodes to, and every byte string survives
// encode then decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = corvelle::base64::decode(text);
  if (decoded.ok()) {
    if (corvelle::base64::encode(decoded.value()) != text) std::abort();
  } else {
    const auto& error = decoded.error();
    if (error.text().empty()) std::abort();
    if ((error.kind == corvelle::base64::DecodeErrorKind::invalid_symbol ||
         error.kind == corvelle::base64::DecodeErrorKind::invalid_last_symbol) &&
        (error.offset >= size || data[error.offset] != error.symbol)) {
      std::abort();
    }
  }

  const std::string encoded = corvelle::base64::encode(text);
  auto round = corvelle::base64::decode(encoded);
  if (!round.ok()) std::abort();
  if (round.value().size() != size) std::abort();
  for (std::size_t i = 0; i < size; ++i) {
    if (round.value()[i] != data[i]) std::abort();
  }
  return 0;
}
